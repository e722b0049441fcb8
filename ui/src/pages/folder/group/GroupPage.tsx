import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import "../../../components/gallery.css";
import { ExportDialog } from "../../../components/ExportDialog";
import { GalleryGrid } from "../../../components/GalleryGrid";
import { GalleryPane } from "../../../components/GalleryPane";
import { ImageViewer } from "../../../components/ImageViewer";
import { MoveItemsDialog } from "../../../components/MoveItemsDialog";
import { ControlsList, NavHeader, PageWithNav } from "../../../components/NavColumn";
import { useGallerySize } from "../../../components/TileSizeSlider";
import { useGridKeys } from "../../../components/useGridKeys";
import { confirmDeletion } from "../../../lib/dialog";
import { invokeCommand } from "../../../lib/invoke";
import type { Image, ItemRef, MediaItem } from "../../../lib/media";
import { openNativeMenu } from "../../../lib/menu";
import { folderLink, queryNumber } from "../../../lib/query";
import { deleteSelectionQuestion } from "../folderMenus";
import { ungroupedGroup, UNGROUPED_ID, type GroupDetails } from "../groups/groupModel";
import "../groups/groups.css";
import { groupImageMenu } from "./groupMenus";
import { useGroupImages } from "./useGroupImages";

const CONTROLS = [
  "Click to select, double-click to view",
  "Right-click for context menu",
  "Delete key removes selected",
  "Ctrl+A selects all visible",
];

// The images of one group, or of the folder's ungrouped images (group id
// -1), in the gallery grid with selection, removal, deletion and export.
export function GroupPage() {
  const folderId = queryNumber("id");
  const groupId = queryNumber("groupId");
  const ungrouped = groupId === UNGROUPED_ID;
  const [group, setGroup] = useState<GroupDetails | null>(() => (ungrouped ? ungroupedGroup(folderId) : null));
  const { items, more, selected, setSelected, loading, load, busy, toggle, drop } = useGroupImages(folderId, groupId);
  const [size, setSize] = useGallerySize();
  const [viewer, setViewer] = useState({ open: false, index: 0 });
  const [exportOpen, setExportOpen] = useState(false);
  const [moveOpen, setMoveOpen] = useState(false);
  const visible = useRef<MediaItem[]>([]);
  const scrollRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!ungrouped) {
      busy(() => invokeCommand<GroupDetails[]>("list_groups", { folderId }))
        .then((list) => {
          const found = list.find((g) => g.id === groupId);
          if (found) setGroup(found);
        })
        .catch(() => {});
    }
    void load();
    // Once on entry; later pages come when the grid asks for them.
  }, []);

  const closeViewer = () => setViewer((v) => ({ ...v, open: false }));

  const deleteSelected = useCallback(async () => {
    const ids = [...selected];
    if (ids.length === 0) return;
    if (!(await confirmDeletion(deleteSelectionQuestion("image", ids.length), "Image deletion"))) return;
    try {
      for (const imageId of ids) await invokeCommand("delete_image", { imageId });
    } catch {
      return; // list and selection stay until the next load
    }
    drop(ids);
  }, [selected, drop]);

  const removeSelected = async () => {
    const ids = [...selected];
    if (ids.length === 0) return;
    try {
      for (const imageId of ids) await invokeCommand("delete_image_from_group", { imageId, groupId });
    } catch {
      return;
    }
    drop(ids);
  };

  const removeOne = async (image: Image, fromViewer: boolean) => {
    try {
      await invokeCommand("delete_image_from_group", { imageId: image.id, groupId });
    } catch {
      return;
    }
    if (fromViewer) closeViewer();
    drop([image.id]);
  };

  const deleteOne = async (image: Image, fromViewer: boolean) => {
    if (!(await confirmDeletion("Are you sure you want to delete this image?", "Image deletion"))) return;
    try {
      await invokeCommand("delete_image", { imageId: image.id });
    } catch {
      return;
    }
    if (fromViewer) closeViewer();
    drop([image.id]);
  };

  const showMenu = (event: MouseEvent, image: Image, fromGrid: boolean) => {
    void openNativeMenu(
      event,
      groupImageMenu(
        { fromGrid, ungrouped, hasSelection: selected.length > 0 },
        {
          removeFromGroup: () => void removeOne(image, !fromGrid),
          remove: () => void deleteOne(image, !fromGrid),
          deleteSelected: () => void deleteSelected(),
          removeSelectedFromGroup: () => void removeSelected(),
          unselectAll: () => setSelected(() => []),
          moveSelected: () => setMoveOpen(true),
        },
      ),
    ).catch(() => {});
  };

  useGridKeys(viewer.open || exportOpen || moveOpen, {
    deleteSelection: () => void deleteSelected(),
    selectVisible: () => setSelected(() => visible.current.map((i) => i.id)),
  });

  const selectedRefs = useMemo<ItemRef[]>(() => selected.map((id) => ({ kind: "image", id })), [selected]);
  const reportVisible = useCallback((shown: MediaItem[]) => (visible.current = shown), []);
  const title = group?.name ?? "Loading...";

  return (
    <PageWithNav
      nav={
        <>
          <NavHeader title={title} backHref={folderLink("/folder/groups", folderId)} backText="Back to groups" />
          {/* The ungrouped images are no stored group: there is nothing to export. */}
          {!ungrouped && (
            <button type="button" className="button-primary" disabled={group === null} onClick={() => setExportOpen(true)}>
              Export to folder
            </button>
          )}
          {group && group.keywords.length > 0 && (
            <div className="groups-about">
              <p className="nav-label">Keywords</p>
              <div className="group-keyword-chips">
                {group.keywords.map((k) => (
                  <span key={k.id} className="group-keyword-chip">
                    {k.keyword}
                  </span>
                ))}
              </div>
            </div>
          )}
          <div className="nav-controls">
            <p className="nav-label">Controls</p>
            <ControlsList lines={CONTROLS} />
            <hr className="nav-divider" />
            <p className="group-count">{items.length} images</p>
          </div>
        </>
      }
    >
      <GalleryPane barClass="group-topbar" size={size} setSize={setSize} scrollRef={scrollRef} loading={loading}>
        {items.length === 0 && !loading ? (
          <p className="group-empty">No images in this group. Add images from the folder view.</p>
        ) : (
          <GalleryGrid
            items={items}
            selectedIds={selectedRefs}
            hasMore={more}
            isLoading={loading}
            onItemClick={(item) => toggle(item.id)}
            onItemDoubleClick={(item) => setViewer({ open: true, index: items.findIndex((i) => i.id === item.id) })}
            onItemContextMenu={(event, item) => showMenu(event, item as Image, true)}
            onLoadMore={() => void load()}
            onVisibleItemsChange={reportVisible}
            scrollRef={scrollRef}
            size={size ?? "md"}
          />
        )}
      </GalleryPane>
      <ImageViewer
        images={items}
        currentIndex={viewer.index}
        setCurrentIndex={(index) => setViewer((v) => ({ ...v, index }))}
        isOpen={viewer.open}
        onClose={closeViewer}
        showContextMenu={(event, image) => showMenu(event, image, false)}
        markSelected={(image) => toggle(image.id)}
        refreshImages={(image) => drop([image.id])}
        folderId={folderId}
      />
      <MoveItemsDialog
        source={{ kind: "group", folderId, groupId, imageIds: selected }}
        isOpen={moveOpen}
        onClose={() => setMoveOpen(false)}
        onMoved={(moved) => {
          drop(moved.imageIds);
          setSelected(() => []);
        }}
      />
      {exportOpen && group && (
        <ExportDialog
          title="Export Group"
          onExport={(watermarkId) => invokeCommand("materialize_group", { groupId: group.id, watermarkId })}
          onClose={() => setExportOpen(false)}
        />
      )}
    </PageWithNav>
  );
}
