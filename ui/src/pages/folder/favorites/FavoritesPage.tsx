import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import "../../../components/gallery.css";
import { ImageViewer } from "../../../components/ImageViewer";
import { MediaTabs } from "../../../components/MediaTabs";
import { Pager } from "../../../components/Pager";
import { ControlsList, NavHeader, PageWithNav } from "../../../components/NavColumn";
import { VideoViewer } from "../../../components/VideoViewer";
import { convertFileSrc } from "../../../lib/fileSrc";
import { invokeCommand } from "../../../lib/invoke";
import type { Image, Video } from "../../../lib/media";
import { openNativeMenu } from "../../../lib/menu";
import { folderLink, queryNumber } from "../../../lib/query";
import { favoritesListing, hasNextPage, type FavoritesTab } from "./favoritesModel";
import "./favorites.css";

const CONTROLS = ["Double-click to view", "Right-click for context menu", "Ctrl+R to refresh"];

interface TabState<T> {
  page: number;
  records: T[];
  more: boolean;
}

const START = { page: 0, records: [], more: true };

// The content area beside the navigation column is what scrolls.
function scrollToTop(inside: HTMLElement | null) {
  inside?.closest(".page-content")?.scrollTo({ top: 0, behavior: "smooth" });
}

// The favourite images and videos of every folder, 36 at a time, in two tabs
// that keep their own page.
export function FavoritesPage() {
  const folderId = queryNumber("id");
  const [tab, setTab] = useState<FavoritesTab>("images");
  const [images, setImages] = useState<TabState<Image>>(START);
  const [videos, setVideos] = useState<TabState<Video>>(START);
  const [imageViewer, setImageViewer] = useState({ open: false, index: 0 });
  const [videoViewer, setVideoViewer] = useState({ open: false, index: 0 });
  // Only the latest request of a tab may fill it: an answer for a page the
  // user has already left must not show under the new page number.
  const latest = useRef<Record<FavoritesTab, number>>({ images: 0, videos: 0 });
  const mainRef = useRef<HTMLDivElement>(null);

  const load = useCallback(
    async (which: FavoritesTab, page: number) => {
      const ticket = ++latest.current[which];
      const [command, args] = favoritesListing(which, folderId, page);
      let answer: Array<Image | Video>;
      try {
        answer = await invokeCommand<Array<Image | Video>>(command, args);
      } catch {
        return;
      }
      if (ticket !== latest.current[which]) return;
      const next = { page, records: answer, more: hasNextPage(answer.length) };
      if (which === "images") setImages(next as TabState<Image>);
      else setVideos(next as TabState<Video>);
    },
    [folderId],
  );

  useEffect(() => {
    scrollToTop(mainRef.current);
    void load("images", 0);
  }, [load]);

  const shown = tab === "images" ? images : videos;

  const switchTab = (next: FavoritesTab) => {
    if (next === tab) return;
    setTab(next);
    scrollToTop(mainRef.current);
    void load(next, (next === "images" ? images : videos).page);
  };

  const goToPage = (page: number) => {
    if (tab === "images") setImages((state) => ({ ...state, page }));
    else setVideos((state) => ({ ...state, page }));
    scrollToTop(mainRef.current);
    void load(tab, page);
  };

  const reloadImages = () => void load("images", images.page);
  const reloadVideos = () => void load("videos", videos.page);

  const imageMenu = (event: MouseEvent, image: Image) => {
    void openNativeMenu(event, [
      {
        text: "Copy to clipboard",
        action: () => void invokeCommand("copy_image_to_clipboard", { imagePath: image.path }).catch(() => {}),
      },
      {
        text: "Remove from favorites",
        action: () =>
          void invokeCommand("delete_image_from_favorites", { imageId: image.id }).then(reloadImages, () => {}),
      },
    ]).catch(() => {});
  };

  const videoMenu = (event: MouseEvent, video: Video) => {
    void openNativeMenu(event, [
      {
        text: "Open in default app",
        action: () => void invokeCommand("open_video", { path: video.path }).catch(() => {}),
      },
      {
        text: "Remove from favorites",
        action: () =>
          void invokeCommand("delete_video_from_favorites", { videoId: video.id }).then(reloadVideos, () => {}),
      },
    ]).catch(() => {});
  };

  return (
    <PageWithNav
      nav={
        <>
          <NavHeader title="Favorites" backHref={folderLink("/folder", folderId)} backText="Back to folder" />
          <div>
            <p className="nav-label">Controls</p>
            <ControlsList lines={CONTROLS} />
          </div>
          <Pager page={shown.page} hasNext={shown.more} onPage={goToPage} />
        </>
      }
    >
      <div className="favorites-main" ref={mainRef}>
        <div className="favorites-tabs">
          <MediaTabs tab={tab} onSwitch={switchTab} />
        </div>
        <div className="tile-columns">
          {tab === "images"
            ? images.records.map((image, index) => (
                <FavoriteTile
                  key={image.id}
                  kind="image"
                  record={image}
                  onDoubleClick={() => setImageViewer({ open: true, index })}
                  onContextMenu={(event) => imageMenu(event, image)}
                />
              ))
            : videos.records.map((video, index) => (
                <FavoriteTile
                  key={video.id}
                  kind="video"
                  record={video}
                  onDoubleClick={() => setVideoViewer({ open: true, index })}
                  onContextMenu={(event) => videoMenu(event, video)}
                />
              ))}
        </div>
      </div>
      <ImageViewer
        images={images.records}
        currentIndex={imageViewer.index}
        setCurrentIndex={(index) => setImageViewer((v) => ({ ...v, index }))}
        isOpen={imageViewer.open}
        onClose={() => setImageViewer((v) => ({ ...v, open: false }))}
        showContextMenu={imageMenu}
        markSelected={() => {}}
        refreshImages={reloadImages}
        folderId={folderId}
      />
      <VideoViewer
        videos={videos.records}
        currentIndex={videoViewer.index}
        setCurrentIndex={(index) => setVideoViewer((v) => ({ ...v, index }))}
        isOpen={videoViewer.open}
        onClose={() => setVideoViewer((v) => ({ ...v, open: false }))}
        showContextMenu={(event) => event.preventDefault()}
        markSelected={() => {}}
        refreshVideos={reloadVideos}
      />
    </PageWithNav>
  );
}

// A square picture of one favourite: its thumbnail, or the file itself when
// the record names no thumbnail. A missing file shows as a broken picture.
function FavoriteTile(props: {
  kind: "image" | "video";
  record: Image | Video;
  onDoubleClick: () => void;
  onContextMenu: (event: MouseEvent) => void;
}) {
  const source = props.record.thumbnail_path || props.record.path;
  return (
    <div
      className="favorite-tile"
      data-kind={props.kind}
      data-id={props.record.id}
      onDoubleClick={props.onDoubleClick}
      onContextMenu={props.onContextMenu}
    >
      <img src={convertFileSrc(source)} alt={source} draggable={false} />
    </div>
  );
}
