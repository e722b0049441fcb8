import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import "../../../components/gallery.css";
import { ExportDialog } from "../../../components/ExportDialog";
import { GalleryGrid } from "../../../components/GalleryGrid";
import { GalleryPane } from "../../../components/GalleryPane";
import { ImageViewer } from "../../../components/ImageViewer";
import { MoveItemsDialog, type MovedItems } from "../../../components/MoveItemsDialog";
import { ControlsList, NavHeader, PageWithNav } from "../../../components/NavColumn";
import { useGallerySize } from "../../../components/TileSizeSlider";
import { useGridKeys } from "../../../components/useGridKeys";
import { VideoViewer } from "../../../components/VideoViewer";
import { confirmDeletion } from "../../../lib/dialog";
import { invokeCommand } from "../../../lib/invoke";
import { isVideo, type Image, type ItemRef, type MediaItem, type Video } from "../../../lib/media";
import { openNativeMenu, type MenuEntry } from "../../../lib/menu";
import { folderLink, queryNumber } from "../../../lib/query";
import {
  collectionCounts,
  collectionItems,
  deleteItemsQuestion,
  type CollectionRecord,
} from "../collections/collectionsModel";
import "./collection.css";

const CONTROLS = [
  "Click to select, double-click to view",
  "Right-click for context menu",
  "Delete key removes selected",
  "Ctrl+A selects all visible",
];

type Kind = "image" | "video";
const ARG: Record<Kind, string> = { image: "imageId", video: "videoId" };

const without = (ids: readonly number[], gone: readonly number[]) => ids.filter((id) => !gone.includes(id));
const toggled = (ids: readonly number[], id: number) =>
  ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id];

// One collection's images and videos in the gallery grid, with selection,
// removal from the collection, deletion and moving to another collection.
export function CollectionPage() {
  const folderId = queryNumber("id");
  const collectionId = queryNumber("collectionId");
  const [collection, setCollection] = useState<CollectionRecord | null>(null);
  const [images, setImages] = useState<Image[]>([]);
  const [videos, setVideos] = useState<Video[]>([]);
  const [loading, setLoading] = useState(true);
  const [selectedImages, setSelectedImages] = useState<number[]>([]);
  const [selectedVideos, setSelectedVideos] = useState<number[]>([]);
  const visible = useRef<MediaItem[]>([]);
  const [imageViewer, setImageViewer] = useState({ open: false, index: 0 });
  const [videoViewer, setVideoViewer] = useState({ open: false, index: 0 });
  const [moveOpen, setMoveOpen] = useState(false);
  const [exportOpen, setExportOpen] = useState(false);
  const [size, setSize] = useGallerySize();
  const scrollRef = useRef<HTMLDivElement>(null);

  const reload = useCallback(async () => {
    setLoading(true);
    try {
      const answer = await invokeCommand<CollectionRecord[]>("list_collections", {
        folderId,
        loadImages: true,
        limit: 1000,
        offset: 0,
      });
      const found = answer.find((c) => c.id === collectionId);
      if (found) {
        setCollection(found);
        setImages(found.images);
        setVideos(found.videos);
      }
    } catch {
      // Shown in the error dialog; the items stay as they were.
    } finally {
      setLoading(false);
    }
  }, [folderId, collectionId]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const setSelection = (kind: Kind, change: (ids: number[]) => number[]) =>
    (kind === "image" ? setSelectedImages : setSelectedVideos)(change);
  const closeViewer = (kind: Kind) =>
    (kind === "image" ? setImageViewer : setVideoViewer)((v) => ({ ...v, open: false }));

  const removeFromCollection = async (kind: Kind, id: number, fromViewer: boolean) => {
    try {
      await invokeCommand(`delete_${kind}_from_collection`, { [ARG[kind]]: id, collectionId });
    } catch {
      return;
    }
    setSelection(kind, (ids) => without(ids, [id]));
    if (fromViewer) closeViewer(kind);
    void reload();
  };

  const deletePermanently = async (kind: Kind, id: number, fromViewer: boolean) => {
    const asked = await confirmDeletion(
      `Are you sure you want to delete this ${kind}?`,
      kind === "image" ? "Image deletion" : "Video deletion",
    );
    if (!asked) return;
    try {
      await invokeCommand(`delete_${kind}`, { [ARG[kind]]: id });
    } catch {
      return;
    }
    if (fromViewer) closeViewer(kind);
    setSelection(kind, (ids) => without(ids, [id]));
    void reload();
  };

  const selectionCount = selectedImages.length + selectedVideos.length;

  const deleteSelection = useCallback(async () => {
    const count = selectedImages.length + selectedVideos.length;
    if (count === 0) return;
    if (!(await confirmDeletion(deleteItemsQuestion(count), "Item deletion"))) return;
    try {
      for (const imageId of selectedImages) await invokeCommand("delete_image", { imageId });
      for (const videoId of selectedVideos) await invokeCommand("delete_video", { videoId });
    } catch {
      // Stopped at the failing call; the selections stay.
      return;
    }
    setSelectedImages([]);
    setSelectedVideos([]);
    void reload();
  }, [selectedImages, selectedVideos, reload]);

  const unselectAll = () => {
    setSelectedImages([]);
    setSelectedVideos([]);
  };

  const menu = (event: MouseEvent, item: MediaItem, fromGrid: boolean) => {
    const kind: Kind = isVideo(item) ? "video" : "image";
    const entries: MenuEntry[] = [];
    if (kind === "video") {
      entries.push({
        text: "Open in default app",
        action: () => void invokeCommand("open_video", { path: item.path }).catch(() => {}),
      });
    }
    entries.push(
      { text: "Delete from collection", action: () => void removeFromCollection(kind, item.id, !fromGrid) },
      { text: "Delete permanently", action: () => void deletePermanently(kind, item.id, !fromGrid) },
    );
    if (fromGrid) {
      const enabled = selectionCount > 0;
      entries.push(
        { text: "Delete selected items", action: () => void deleteSelection(), enabled },
        { text: "Unselect all", action: unselectAll, enabled },
        { text: "Move selected to another collection", action: () => setMoveOpen(true), enabled },
      );
    }
    void openNativeMenu(event, entries).catch(() => {});
  };

  const onMoved = ({ imageIds, videoIds }: MovedItems) => {
    setImages((list) => list.filter((i) => !imageIds.includes(i.id)));
    setVideos((list) => list.filter((v) => !videoIds.includes(v.id)));
    unselectAll();
  };

  useGridKeys(imageViewer.open || videoViewer.open || moveOpen || exportOpen, {
    deleteSelection: () => void deleteSelection(),
    selectVisible: () => {
      setSelectedImages(visible.current.filter((i) => !isVideo(i)).map((i) => i.id));
      setSelectedVideos(visible.current.filter(isVideo).map((v) => v.id));
    },
    clear: () => {
      setSelectedImages((ids) => (ids.length === 0 ? ids : []));
      setSelectedVideos((ids) => (ids.length === 0 ? ids : []));
    },
  });

  const items = useMemo(() => collectionItems(images, videos), [images, videos]);
  const selectedRefs = useMemo<ItemRef[]>(
    () => [
      ...selectedImages.map((id): ItemRef => ({ kind: "image", id })),
      ...selectedVideos.map((id): ItemRef => ({ kind: "video", id })),
    ],
    [selectedImages, selectedVideos],
  );
  const reportVisible = useCallback((shown: MediaItem[]) => (visible.current = shown), []);
  const title = collection?.name ?? "Loading...";

  return (
    <PageWithNav
      nav={
        <>
          <NavHeader
            title={title}
            backHref={folderLink("/folder/collections", folderId)}
            backText="Back to collections"
          />
          <button
            type="button"
            className="button-primary"
            disabled={collection === null}
            onClick={() => setExportOpen(true)}
          >
            Export to folder
          </button>
          <div className="nav-controls">
            <p className="nav-label">Controls</p>
            <ControlsList lines={CONTROLS} />
            <hr className="nav-divider" />
            <p className="collection-counts">{collectionCounts(images.length, videos.length)}</p>
          </div>
        </>
      }
    >
      <GalleryPane barClass="collection-bar" size={size} setSize={setSize} scrollRef={scrollRef}>
        {loading ? (
          <p className="collection-message">Loading...</p>
        ) : items.length === 0 ? (
          <p className="collection-message">No items in this collection. Add images or videos from the folder view.</p>
        ) : (
          <GalleryGrid
            items={items}
            selectedIds={selectedRefs}
            hasMore={false}
            isLoading={false}
            onItemClick={(item) =>
              isVideo(item)
                ? setSelectedVideos((ids) => toggled(ids, item.id))
                : setSelectedImages((ids) => toggled(ids, item.id))
            }
            onItemDoubleClick={(item) =>
              isVideo(item)
                ? setVideoViewer({ open: true, index: videos.findIndex((v) => v.id === item.id) })
                : setImageViewer({ open: true, index: images.findIndex((i) => i.id === item.id) })
            }
            onItemContextMenu={(event, item) => menu(event, item, true)}
            onLoadMore={() => {}}
            onVisibleItemsChange={reportVisible}
            scrollRef={scrollRef}
            size={size ?? "md"}
          />
        )}
      </GalleryPane>
      <ImageViewer
        images={images}
        currentIndex={imageViewer.index}
        setCurrentIndex={(index) => setImageViewer((v) => ({ ...v, index }))}
        isOpen={imageViewer.open}
        onClose={() => closeViewer("image")}
        showContextMenu={(event, image) => menu(event, image, false)}
        markSelected={(image) => setSelectedImages((ids) => toggled(ids, image.id))}
        refreshImages={(image) => {
          setImages((list) => list.filter((i) => i.id !== image.id));
          setSelectedImages((ids) => without(ids, [image.id]));
        }}
        folderId={folderId}
      />
      <VideoViewer
        videos={videos}
        currentIndex={videoViewer.index}
        setCurrentIndex={(index) => setVideoViewer((v) => ({ ...v, index }))}
        isOpen={videoViewer.open}
        onClose={() => closeViewer("video")}
        showContextMenu={(event, video) => menu(event, video, false)}
        markSelected={(video) => setSelectedVideos((ids) => toggled(ids, video.id))}
        refreshVideos={(video) => {
          setVideos((list) => list.filter((v) => v.id !== video.id));
          setSelectedVideos((ids) => without(ids, [video.id]));
        }}
      />
      <MoveItemsDialog
        source={{ kind: "collection", folderId, collectionId, imageIds: selectedImages, videoIds: selectedVideos }}
        isOpen={moveOpen}
        onClose={() => setMoveOpen(false)}
        onMoved={onMoved}
      />
      {exportOpen && collection && (
        <ExportDialog
          title="Export Collection"
          onExport={(watermarkId) =>
            invokeCommand("materialize_collection", { collectionId: collection.id, watermarkId })
          }
          onClose={() => setExportOpen(false)}
        />
      )}
    </PageWithNav>
  );
}
