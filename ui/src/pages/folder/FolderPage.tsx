import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import "../../components/gallery.css";
import { GalleryGrid } from "../../components/GalleryGrid";
import { ImageViewer } from "../../components/ImageViewer";
import { MediaTabs } from "../../components/MediaTabs";
import { PageWithNav } from "../../components/NavColumn";
import { ReimagineDialog } from "../../components/ReimagineDialog";
import { TileSizeSlider, useGallerySize } from "../../components/TileSizeSlider";
import { isTextEntry } from "../../components/useSideLayout";
import { VideoViewer } from "../../components/VideoViewer";
import { dayToUtcSeconds } from "../../lib/dates";
import { confirmNative } from "../../lib/dialog";
import { invokeCommand } from "../../lib/invoke";
import {
  isVideo,
  mergeById,
  type Collection,
  type Face,
  type Group,
  type Image,
  type ItemRef,
  type MediaItem,
  type Reimagine,
  type ReimagineGroup,
  type Video,
} from "../../lib/media";
import { openNativeMenu } from "../../lib/menu";
import { queryNumber } from "../../lib/query";
import { deleteSelectionQuestion, imageMenuEntries, videoMenuEntries } from "./folderMenus";
import { FolderSidebar } from "./FolderSidebar";
import { PickerDialog } from "./PickerDialog";
import { useGalleryLists, type Kind } from "./useGalleryLists";

type Tab = "images" | "videos";
const kindOf = (tab: Tab): Kind => (tab === "images" ? "image" : "video");

// The workplace of one library folder: its images and videos with search,
// similarity, date and people filters, selection, menus, viewers and the
// entry to re-imagining.
export function FolderPage() {
  const folderId = queryNumber("id");
  const [tab, setTab] = useState<Tab>("images");
  const lists = useGalleryLists(folderId);
  const { images, videos, loading, load, setSelection, toggle, drop } = lists;

  const [searchTerm, setSearchTerm] = useState("");
  const [startDate, setStartDate] = useState("");
  const [endDate, setEndDate] = useState("");
  const [people, setPeople] = useState<Face[]>([]);
  const [chosenPeople, setChosenPeople] = useState<Face[]>([]);
  const [similarImage, setSimilarImage] = useState<Image | null>(null);
  const [similarVideo, setSimilarVideo] = useState<Video | null>(null);
  const visible = useRef<Record<Kind, MediaItem[]>>({ image: [], video: [] });
  const [groups, setGroups] = useState<Group[]>([]);
  const [collections, setCollections] = useState<Collection[]>([]);
  const [groupPicker, setGroupPicker] = useState(false);
  const [collectionPicker, setCollectionPicker] = useState(false);
  const [imageViewer, setImageViewer] = useState({ open: false, index: 0 });
  const [videoViewer, setVideoViewer] = useState({ open: false, index: 0 });
  const [reimagine, setReimagine] = useState<{ open: boolean; index: number; list: Reimagine[] }>({
    open: false,
    index: 0,
    list: [],
  });
  const [size, setSize] = useGallerySize();
  const scrollRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);

  const loadGroups = useCallback(
    () => invokeCommand<Group[]>("list_groups", { folderId }).then(setGroups),
    [folderId],
  );
  const loadCollections = useCallback(
    () =>
      invokeCommand<Collection[]>("list_collections", { folderId, loadImages: false, limit: 1000, offset: 0 }).then(
        setCollections,
      ),
    [folderId],
  );

  useEffect(() => {
    loadGroups().catch(() => {});
    loadCollections().catch(() => {});
    invokeCommand<Face[]>("list_faces", { folderId })
      .then((answer) => setPeople(mergeById([], answer)))
      .catch(() => {});
  }, [folderId, loadGroups, loadCollections]);

  const filters = useCallback(
    () => ({
      searchTerm,
      start: startDate ? dayToUtcSeconds(startDate) : null,
      end: endDate ? dayToUtcSeconds(endDate) : null,
      peopleIds: chosenPeople.map((p) => p.id),
    }),
    [searchTerm, startDate, endDate, chosenPeople],
  );
  const reference = useCallback(
    (kind: Kind) => (kind === "image" ? similarImage?.id : similarVideo?.id) ?? null,
    [similarImage, similarVideo],
  );
  const reload = useCallback(
    (kind: Kind) => load(kind, true, reference(kind), filters()),
    [load, reference, filters],
  );
  const loadMoreImages = useCallback(() => load("image", false, reference("image"), filters()), [load, reference, filters]);
  const loadMoreVideos = useCallback(() => load("video", false, reference("video"), filters()), [load, reference, filters]);

  const switchTab = (next: Tab) => {
    setTab(next);
    setSelection("image", () => []);
    setSelection("video", () => []);
    const list = next === "images" ? images : videos;
    if (list.items.length === 0) void reload(kindOf(next));
  };

  const findSimilar = (item: MediaItem) => {
    setImageViewer((v) => ({ ...v, open: false }));
    setVideoViewer((v) => ({ ...v, open: false }));
    setSearchTerm("");
    const f = { ...filters(), searchTerm: "" };
    if (isVideo(item)) {
      setSimilarVideo(item);
      void load("video", true, item.id, f);
    } else {
      setSimilarImage(item);
      void load("image", true, item.id, f);
    }
  };

  const clearSimilar = () => {
    const kind = kindOf(tab);
    if (kind === "image") setSimilarImage(null);
    else setSimilarVideo(null);
    void load(kind, true, null, filters());
  };

  const deleteSelection = useCallback(
    async (kind: Kind) => {
      const selected = kind === "image" ? images.selected : videos.selected;
      const ids = [...new Set(selected)];
      if (ids.length === 0) return;
      const asked = await confirmNative(
        deleteSelectionQuestion(kind, ids.length),
        kind === "image" ? "Image deletion" : "Video deletion",
      ).catch(() => false);
      if (!asked) return;
      try {
        for (const id of ids) {
          await invokeCommand(kind === "image" ? "delete_image" : "delete_video", {
            [kind === "image" ? "imageId" : "videoId"]: id,
          });
        }
      } catch {
        return;
      }
      setSelection(kind, () => []);
      drop(kind, ids);
    },
    [images.selected, videos.selected, setSelection, drop],
  );

  const deleteOne = async (item: MediaItem, fromViewer: boolean) => {
    const video = isVideo(item);
    const asked = await confirmNative(
      `Are you sure you want to delete this ${video ? "video" : "image"}?`,
      video ? "Video deletion" : "Image deletion",
    ).catch(() => false);
    if (!asked) return;
    try {
      await invokeCommand(video ? "delete_video" : "delete_image", { [video ? "videoId" : "imageId"]: item.id });
    } catch {
      return;
    }
    if (fromViewer) (video ? setVideoViewer : setImageViewer)((v) => ({ ...v, open: false }));
    drop(video ? "video" : "image", [item.id]);
  };

  const openReimagine = async (image: Image) => {
    const index = images.items.findIndex((i) => i.id === image.id);
    setImageViewer((v) => ({ ...v, open: false }));
    let list: Reimagine[] = [];
    if (folderId !== null) {
      try {
        const answer = await invokeCommand<ReimagineGroup[]>("get_reimagines", { folderId });
        list = answer.find((g) => g.image?.id === image.id)?.reimagines ?? [];
      } catch {
        list = [];
      }
    }
    setReimagine({ open: true, index: Math.max(0, index), list });
  };

  const closeViewers = () => {
    setImageViewer((v) => ({ ...v, open: false }));
    setVideoViewer((v) => ({ ...v, open: false }));
  };

  const imageMenu = (event: MouseEvent, image: Image, fromGrid: boolean) => {
    const leaveViewer = () => {
      if (!fromGrid) closeViewers();
    };
    const only = () => setSelection("image", () => [image.id]);
    void openNativeMenu(
      event,
      imageMenuEntries(image, fromGrid, images.selected.length > 0, {
        copy: () => void invokeCommand("copy_image_to_clipboard", { imagePath: image.path }).catch(() => {}),
        reimagine: () => void openReimagine(image),
        open: () => void invokeCommand("open_image", { path: image.path }).catch(() => {}),
        findSimilar: () => findSimilar(image),
        addToGroup: () => {
          leaveViewer();
          only();
          setGroupPicker(true);
        },
        addToCollection: () => {
          leaveViewer();
          only();
          setCollectionPicker(true);
        },
        addToFavorites: () => {
          leaveViewer();
          void invokeCommand("add_image_to_favorites", { imageId: image.id }).catch(() => {});
        },
        remove: () => void deleteOne(image, !fromGrid),
        addSelectedToGroup: () => setGroupPicker(true),
        addSelectedToCollection: () => setCollectionPicker(true),
        deleteSelected: () => void deleteSelection("image"),
        unselectAll: () => setSelection("image", () => []),
      }),
    ).catch(() => {});
  };

  const videoMenu = (event: MouseEvent, video: Video, fromGrid: boolean) => {
    const leaveViewer = () => {
      if (!fromGrid) closeViewers();
    };
    void openNativeMenu(
      event,
      videoMenuEntries(video, fromGrid, videos.selected.length > 0, {
        open: () => void invokeCommand("open_video", { path: video.path }).catch(() => {}),
        findSimilar: () => findSimilar(video),
        addToCollection: () => {
          leaveViewer();
          setSelection("video", () => [video.id]);
          setCollectionPicker(true);
        },
        addToFavorites: () => {
          leaveViewer();
          void invokeCommand("add_video_to_favorites", { videoId: video.id }).catch(() => {});
        },
        remove: () => void deleteOne(video, !fromGrid),
        deleteSelected: () => void deleteSelection("video"),
        unselectAll: () => setSelection("video", () => []),
      }),
    ).catch(() => {});
  };

  const chooseGroup = async (groupId: number) => {
    if (images.selected.length === 0) return;
    try {
      for (const imageId of images.selected) await invokeCommand("add_image_to_group", { groupId, imageId });
    } catch {
      return;
    }
    setSelection("image", () => []);
    setGroupPicker(false);
  };

  const chooseCollection = async (collectionId: number) => {
    try {
      for (const imageId of images.selected)
        await invokeCommand("add_image_to_collection", { collectionId, imageId });
      setSelection("image", () => []);
      setCollectionPicker(false);
      for (const videoId of videos.selected)
        await invokeCommand("add_video_to_collection", { collectionId, videoId });
      setSelection("video", () => []);
      setCollectionPicker(false);
    } catch {
      // The rest of the selection stays for another try.
    }
  };

  const overlayOpen = imageViewer.open || videoViewer.open || reimagine.open;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (overlayOpen) return;
      if (event.key === "Escape") {
        if (groupPicker) {
          event.preventDefault();
          event.stopImmediatePropagation();
          setGroupPicker(false);
        }
        return;
      }
      // Keys typed into any text field (the search box, a picker's name,
      // a date) edit that field; they never delete or select gallery items.
      if (isTextEntry(event.target)) return;
      const kind = kindOf(tab);
      if (event.key === "Delete") {
        event.preventDefault();
        event.stopImmediatePropagation();
        void deleteSelection(kind);
      } else if ((event.ctrlKey || event.metaKey) && (event.key === "a" || event.key === "A")) {
        event.preventDefault();
        event.stopImmediatePropagation();
        setSelection(kind, () => visible.current[kind].map((i) => i.id));
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [overlayOpen, groupPicker, tab, deleteSelection, setSelection]);

  const selectedRefs = useMemo<ItemRef[]>(
    () =>
      tab === "images"
        ? images.selected.map((id) => ({ kind: "image", id }))
        : videos.selected.map((id) => ({ kind: "video", id })),
    [tab, images.selected, videos.selected],
  );
  const reportImages = useCallback((items: MediaItem[]) => (visible.current.image = items), []);
  const reportVideos = useCallback((items: MediaItem[]) => (visible.current.video = items), []);

  const imageAtReimagine = images.items[reimagine.index] ?? null;
  const similar = tab === "images" ? similarImage : similarVideo;

  return (
    <PageWithNav
      nav={
        <FolderSidebar
          folderId={folderId}
          tab={tab}
          loading={loading}
          searchTerm={searchTerm}
          setSearchTerm={setSearchTerm}
          onSearchEnter={() => void reload(kindOf(tab))}
          searchRef={searchRef}
          people={people}
          chosenPeople={chosenPeople}
          choosePerson={(id) => {
            const person = people.find((p) => p.id === id);
            if (person) setChosenPeople((old) => (old.some((p) => p.id === id) ? old : [...old, person]));
          }}
          removePerson={(id) => setChosenPeople((old) => old.filter((p) => p.id !== id))}
          startDate={startDate}
          endDate={endDate}
          setStartDate={setStartDate}
          setEndDate={setEndDate}
          similar={similar}
          clearSimilar={clearSimilar}
          applyFilters={() => void reload(kindOf(tab))}
        />
      }
    >
      <div className="gallery-main">
        <div className="gallery-tabs">
          <MediaTabs tab={tab} onSwitch={switchTab} />
          <TileSizeSlider size={size} setSize={setSize} />
        </div>
        <div className="gallery-scroll" ref={scrollRef}>
          {tab === "images" ? (
            <GalleryGrid
              key="images"
              items={images.items}
              selectedIds={selectedRefs}
              hasMore={images.more}
              isLoading={loading}
              onItemClick={(item) => toggle("image", item.id)}
              onItemDoubleClick={(item) =>
                setImageViewer({ open: true, index: images.items.findIndex((i) => i.id === item.id) })
              }
              onItemContextMenu={(event, item) => imageMenu(event, item as Image, true)}
              onLoadMore={loadMoreImages}
              onVisibleItemsChange={reportImages}
              scrollRef={scrollRef}
              size={size ?? "md"}
            />
          ) : (
            <GalleryGrid
              key="videos"
              items={videos.items}
              selectedIds={selectedRefs}
              hasMore={videos.more}
              isLoading={loading}
              onItemClick={(item) => toggle("video", item.id)}
              onItemDoubleClick={(item) =>
                setVideoViewer({ open: true, index: videos.items.findIndex((v) => v.id === item.id) })
              }
              onItemContextMenu={(event, item) => videoMenu(event, item as Video, true)}
              onLoadMore={loadMoreVideos}
              onVisibleItemsChange={reportVideos}
              scrollRef={scrollRef}
              size={size ?? "md"}
            />
          )}
        </div>
      </div>
      {groupPicker && (
        <PickerDialog
          title="Select Group"
          entries={groups}
          placeholder="Enter new group name"
          createLabel="Create New Group"
          onChoose={(id) => void chooseGroup(id)}
          onCreate={async (name) => {
            await invokeCommand("create_group", { folderId, name });
            await loadGroups();
          }}
          onClose={() => setGroupPicker(false)}
        />
      )}
      {collectionPicker && (
        <PickerDialog
          title="Select Collection"
          entries={collections}
          placeholder="Enter new collection name"
          createLabel="Create New Collection"
          onChoose={(id) => void chooseCollection(id)}
          onCreate={async (name) => {
            await invokeCommand("create_collection", { folderId, name });
            await loadCollections();
          }}
          onClose={() => setCollectionPicker(false)}
        />
      )}
      <ImageViewer
        images={images.items}
        currentIndex={imageViewer.index}
        setCurrentIndex={(index) => setImageViewer((v) => ({ ...v, index }))}
        isOpen={imageViewer.open}
        onClose={() => setImageViewer((v) => ({ ...v, open: false }))}
        showContextMenu={(event, image) => imageMenu(event, image, false)}
        markSelected={(image) => toggle("image", image.id)}
        refreshImages={(image) => drop("image", [image.id])}
        folderId={folderId}
      />
      <VideoViewer
        videos={videos.items}
        currentIndex={videoViewer.index}
        setCurrentIndex={(index) => setVideoViewer((v) => ({ ...v, index }))}
        isOpen={videoViewer.open}
        onClose={() => setVideoViewer((v) => ({ ...v, open: false }))}
        showContextMenu={(event, video) => videoMenu(event, video, false)}
        markSelected={(video) => toggle("video", video.id)}
        refreshVideos={(video) => drop("video", [video.id])}
      />
      <ReimagineDialog
        image={imageAtReimagine}
        sourceReimagines={reimagine.list}
        startIndex={0}
        isOpen={reimagine.open}
        onClose={() => setReimagine((r) => ({ ...r, open: false }))}
      />
    </PageWithNav>
  );
}
