import { useCallback, useEffect, useMemo, useState, type MouseEvent } from "react";
import "../../../components/gallery.css";
import "./duplicates.css";
import { GalleryTile } from "../../../components/GalleryTile";
import { ImageViewer } from "../../../components/ImageViewer";
import { MinusIcon, PlusIcon } from "../../../components/icons";
import { ControlsList, NavHeader, PageWithNav } from "../../../components/NavColumn";
import { confirmDeletion } from "../../../lib/dialog";
import type { AppError } from "../../../lib/errors";
import { ErrorSink } from "../../../lib/errorSink";
import { invokeCommand, invokeCommandUnreported } from "../../../lib/invoke";
import type { Image, MediaItem } from "../../../lib/media";
import { openNativeMenu } from "../../../lib/menu";
import { folderLink, queryNumber } from "../../../lib/query";
import { deleteSelectionQuestion } from "../folderMenus";
import {
  clusterFullySelected,
  clusterKey,
  keepClustered,
  othersInCluster,
  partialDeletion,
  toggleCluster,
  toggleId,
  type Cluster,
} from "./duplicatesModel";

const CONTROLS = [
  "Click to select, double-click to view",
  "Right-click for context menu",
  "Arrow keys: left/right within group, up/down between groups",
  "Ctrl+R to refresh",
];
const TITLE = "Image deletion";

// Deletes the images one after another; the first failure stops the rest.
// A failure of the only image shows its own Error; after some went, the
// error dialog says what the whole action did instead. The ids deleted.
async function deleteImages(requested: readonly Image[]): Promise<number[]> {
  const deleted: number[] = [];
  for (const image of requested) {
    try {
      await invokeCommandUnreported("delete_image", { imageId: image.id });
    } catch (failure) {
      const error = failure as AppError;
      ErrorSink.report(requested.length > 1 ? partialDeletion(requested, deleted.length, error) : error);
      break;
    }
    deleted.push(image.id);
  }
  return deleted;
}

interface ViewerState {
  images: Image[];
  index: number;
  cluster: number;
  open: boolean;
}

// The folder's clusters of near-duplicate images, for choosing and deleting
// the unwanted copies.
export function DuplicatesPage() {
  const folderId = queryNumber("id");
  const [clusters, setClusters] = useState<Image[][]>([]);
  const [selected, setSelected] = useState<number[]>([]);
  const [viewer, setViewer] = useState<ViewerState>({ images: [], index: 0, cluster: 0, open: false });
  const selectedSet = useMemo(() => new Set(selected), [selected]);

  const load = useCallback(async () => {
    try {
      const answer = await invokeCommand<Image[][]>("get_potential_duplicates", { folderId });
      setClusters(answer);
      setSelected((old) => keepClustered(old, answer));
    } catch {
      // Shown in the error dialog; the clusters shown stay.
    }
  }, [folderId]);

  useEffect(() => {
    void load();
  }, [load]);

  // The clusters are loaded again once anything was deleted, so no tile of a
  // deleted image stays on screen.
  const deleteOne = async (image: Image) => {
    if (!(await confirmDeletion("Are you sure you want to delete this image?", TITLE))) return;
    if ((await deleteImages([image])).length > 0) void load();
  };

  const leaveOnly = async (image: Image, cluster: Cluster) => {
    if (!(await confirmDeletion("All other duplicate images will be deleted. Are you sure?", TITLE))) return;
    if ((await deleteImages(othersInCluster(cluster, image))).length > 0) void load();
  };

  // The images kept by a failure stay selected.
  const deleteSelected = async () => {
    const ids = selected;
    if (ids.length === 0) return;
    if (!(await confirmDeletion(deleteSelectionQuestion("image", ids.length), TITLE))) return;
    const byId = new Map(clusters.flat().map((image) => [image.id, image]));
    const requested = ids.flatMap((id) => byId.get(id) ?? []);
    const deleted = new Set(await deleteImages(requested));
    if (deleted.size === 0) return;
    setSelected((old) => old.filter((id) => !deleted.has(id)));
    void load();
  };

  const tileMenu = (event: MouseEvent, image: Image, cluster: Cluster) => {
    void openNativeMenu(event, [
      {
        text: "Open in default app",
        action: () => void invokeCommand("open_image", { path: image.path }).catch(() => {}),
      },
      { text: "Delete image", action: () => void deleteOne(image) },
      { text: "Leave only this image", action: () => void leaveOnly(image, cluster) },
    ]).catch(() => {});
  };

  const viewerMenu = (event: MouseEvent, image: Image) => {
    const chosen = selectedSet.has(image.id);
    void openNativeMenu(event, [
      {
        text: chosen ? "Unselect for deletion" : "Select for deletion",
        action: () =>
          setSelected((old) =>
            chosen ? old.filter((id) => id !== image.id) : old.includes(image.id) ? old : [...old, image.id],
          ),
      },
    ]).catch(() => {});
  };

  const openViewer = (cluster: number, index: number) =>
    setViewer({ images: clusters[cluster], index, cluster, open: true });
  const moveCluster = (delta: number) =>
    setViewer((v) => {
      const next = v.cluster + delta;
      if (next < 0 || next >= clusters.length) return v;
      return { ...v, images: clusters[next], index: 0, cluster: next };
    });

  const nothingSelected = selected.length === 0;
  return (
    <PageWithNav
      nav={
        <>
          <NavHeader
            title="Potential Duplicates"
            backHref={folderLink("/folder", folderId)}
            backText="Back to folder"
            wrap
          />
          <p className="nav-label">Actions</p>
          <button
            type="button"
            className="button-red"
            disabled={nothingSelected}
            onClick={() => void deleteSelected()}
          >
            Delete selected
          </button>
          <button type="button" className="button-primary button-full" disabled={nothingSelected} onClick={() => setSelected([])}>
            Unselect all
          </button>
          <div className="nav-controls">
            <p className="nav-label">Controls</p>
            <ControlsList lines={CONTROLS} />
            <button type="button" className="button-primary button-full" onClick={() => void load()}>
              Refresh
            </button>
          </div>
        </>
      }
    >
      <div className="duplicates-main">
        {clusters.map((cluster, position) => {
          const full = clusterFullySelected(cluster, selectedSet);
          const label = full ? "Unselect all images in this group" : "Select all images in this group";
          return (
            <div key={clusterKey(cluster)} className="duplicates-cluster">
              <button
                type="button"
                className={full ? "cluster-toggle cluster-toggle-full" : "cluster-toggle"}
                title={label}
                aria-label={label}
                onClick={() => setSelected((old) => toggleCluster(old, cluster))}
              >
                {full ? <MinusIcon /> : <PlusIcon />}
              </button>
              <div className="duplicates-tiles tile-columns">
                {cluster.map((image, index) => (
                  <GalleryTile
                    key={image.id}
                    item={image}
                    selected={selectedSet.has(image.id)}
                    onClick={() => setSelected((old) => toggleId(old, image.id))}
                    onDoubleClick={() => openViewer(position, index)}
                    onContextMenu={(event: MouseEvent, item: MediaItem) => tileMenu(event, item as Image, cluster)}
                  />
                ))}
              </div>
            </div>
          );
        })}
      </div>
      <ImageViewer
        images={viewer.images}
        currentIndex={viewer.index}
        setCurrentIndex={(index) => setViewer((v) => ({ ...v, index }))}
        isOpen={viewer.open}
        onClose={() => setViewer((v) => ({ ...v, open: false }))}
        showContextMenu={viewerMenu}
        markSelected={(image) => setSelected((old) => toggleId(old, image.id))}
        refreshImages={(image) => {
          setViewer((v) => ({ ...v, images: v.images.filter((i) => i.id !== image.id) }));
          void load();
        }}
        folderId={folderId}
        onPrevGroup={() => moveCluster(-1)}
        onNextGroup={() => moveCluster(1)}
        hasPrevGroup={viewer.cluster > 0}
        hasNextGroup={viewer.cluster < clusters.length - 1}
      />
    </PageWithNav>
  );
}
