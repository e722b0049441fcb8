// What changed in each release, newest first. Shown as is; never fetched.

export interface ReleaseNote {
  version: string;
  notes: string[];
}

export const RELEASE_NOTES: readonly ReleaseNote[] = [
  {
    version: "0.7.2",
    notes: ["Group management UI improvements.", "Fixed several bugs in group management."],
  },
  {
    version: "0.7.1",
    notes: [
      "Added ability to add watermarks to images when exporting them. You can create custom watermarks right from the app!",
      "Added date filters for groups",
      "Added ability to move images between groups.",
      "Added ability to move items between collections",
      "Exported folders now open automatically when the export finishes",
      "Fixed group images not refreshing after removing an image",
    ],
  },
  {
    version: "0.7.0",
    notes: [
      "Added ability to perform fully local text search! App uses more resources when local search is enabled.",
      "Added ability to create non-repeating groups",
      "Added download progress for the local search model",
      "Added gallery tile size setting",
      "Search results are now cached for faster repeated searches",
      "Fixed folder status not updating after a failed scan",
    ],
  },
  {
    version: "0.6.3",
    notes: ["Fixed people filter not applying to videos"],
  },
  {
    version: "0.6.2",
    notes: [
      "Added support for detecting people in videos",
      "Added searching by people in photos and videos",
      "Added video thumbnails to people pages",
      "Fixed duplicate faces after re-scanning a folder",
    ],
  },
  {
    version: "0.6.1",
    notes: [
      "Improved accuracy of automatic people search",
      "Fixed people page not loading for folders without faces",
    ],
  },
  {
    version: "0.6.0",
    notes: [
      "Added people detection with automatic search - tag a couple of photos and the app will find the rest!",
      "Added face detection setting for each folder",
    ],
  },
  {
    version: "0.5.1",
    notes: [
      "Added error modal window to properly display errors",
      "Added ability to change folder path (e.g., when moving the folder to a different drive)",
      "Added folder check interval setting",
      "Added keyboard shortcuts for selecting and deleting images",
      "Added context menu to the image viewer",
      "Improved start-up time for large libraries",
      "Improved memory usage while indexing",
      "Fixed thumbnails missing for some PNG images",
      "Fixed crash when a folder was removed while it was being scanned",
    ],
  },
  {
    version: "0.5.0",
    notes: [
      "Potential duplicates are now displayed randomly. Just click 'Refresh' to see a new batch of potentialduplicates.",
      "Added deleting all other images of a duplicate group at once",
      "Added keyboard navigation on the duplicates page",
    ],
  },
  {
    version: "0.4.1",
    notes: ["Fixed videos without a duration failing to index"],
  },
  {
    version: "0.4.0",
    notes: ["Added video support", "Added favorites for videos"],
  },
  {
    version: "0.3.0",
    notes: [
      "Added reimagines - a way to generate new images from existing ones",
      "Added reimagines page for each folder",
      "Added deleting reimagined images",
    ],
  },
  {
    version: "0.2.1",
    notes: [
      "Added export of collections to a folder",
      "Improved search relevance",
      "Fixed collections page paging",
      "Fixed favorites not updating after removal",
    ],
  },
  {
    version: "0.2.0",
    notes: [
      "Added collections",
      "Added favorites",
      "Added search by similar image",
      "Added date range filter",
    ],
  },
  {
    version: "0.1.29",
    notes: [
      "Added image optimization to WebP when indexing",
      "Improved indexing speed",
      "Fixed watcher missing renamed files",
    ],
  },
  {
    version: "0.1.28",
    notes: [
      "Added automatic updates",
      "Added system tray icon",
      "Fixed window not restoring from the tray",
    ],
  },
  {
    version: "0.1.27",
    notes: ["Added potential duplicates page", "Fixed search returning images from other folders"],
  },
  {
    version: "0.1.26",
    notes: [
      "Added copying image to clipboard",
      "Added app info page",
      "Added opening the log file from the app info page",
      "Fixed image viewer closing on right-click",
    ],
  },
];
