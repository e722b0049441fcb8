// URLs for the user's local files. Pictures go through the shell's `asset`
// scheme, which checks that the file lies in a library folder or the
// thumbnails directory. WebKitGTK cannot play media from a custom scheme, so
// videos are loaded as file:// URLs instead.

// The whole path, separators included, is one URI component: spaces, `#`,
// `?` and non-Latin names survive the round trip through the scheme handler.
export function convertFileSrc(path: string): string {
  return "asset://localhost/" + encodeURIComponent(path);
}

// Each segment is encoded but the separators stay, as file:// URLs need them.
export function convertVideoSrc(path: string): string {
  return "file://" + path.split("/").map(encodeURIComponent).join("/");
}
