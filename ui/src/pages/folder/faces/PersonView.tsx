import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import "../../../components/gallery.css";
import { ImageViewer } from "../../../components/ImageViewer";
import { ControlsList, NavHeader, PageWithNav } from "../../../components/NavColumn";
import { PersonGalleryGrid } from "../../../components/PersonGalleryGrid";
import { invokeCommand } from "../../../lib/invoke";
import { mergeById, type Face, type FaceInfo, type Image } from "../../../lib/media";
import { openNativeMenu } from "../../../lib/menu";
import { folderLink } from "../../../lib/query";
import { imagesText, personPageArguments, PERSON_PAGE_SIZE, personTitle } from "./peopleModel";

const CONTROLS = ["Double-click to view", "Ctrl+R to refresh"];

interface Held {
  images: Image[];
  selected: number[];
}

const without = (gone: number) => (old: Held): Held => ({
  images: old.images.filter((i) => i.id !== gone),
  selected: old.selected.filter((id) => id !== gone),
});

// The images in which one person is labelled, page by page, with the image
// viewer; an image can be taken out of the person from the viewer's menu.
export function PersonView({ folderId, personId }: { folderId: number | null; personId: number }) {
  const [person, setPerson] = useState<Face | null>(null);
  const [held, setHeld] = useState<Held>({ images: [], selected: [] });
  const [more, setMore] = useState(true);
  const [loading, setLoading] = useState(false);
  const [viewer, setViewer] = useState<{ images: Image[]; index: number; open: boolean }>({
    images: [],
    index: 0,
    open: false,
  });
  const scrollRef = useRef<HTMLDivElement>(null);
  // One page request at a time: the chain below and the grid's trigger may
  // both ask for the same offset.
  const pending = useRef(false);

  useEffect(() => {
    invokeCommand<Face>("get_face_by_id", { id: personId })
      .then(setPerson)
      .catch(() => {});
  }, [personId]);

  const loadPage = useCallback(
    async (offset: number) => {
      if (pending.current) return;
      pending.current = true;
      setLoading(true);
      try {
        if (folderId === null) {
          setHeld((old) => ({ ...old, images: [] }));
          setMore(false);
          return;
        }
        const answer = await invokeCommand<Image[]>("list_face_images", personPageArguments(folderId, personId, offset));
        setHeld((old) => {
          const images = mergeById(old.images, answer);
          const ids = new Set(images.map((i) => i.id));
          return { images, selected: old.selected.filter((id) => ids.has(id)) };
        });
        setMore(answer.length === PERSON_PAGE_SIZE);
      } catch {
        // Shown in the error dialog; the held images stay. The grid would ask
        // again as soon as loading ends, so a failing page would be requested
        // (and reported) over and over: stop paging until the page reloads.
        setMore(false);
      } finally {
        pending.current = false;
        setLoading(false);
      }
    },
    [folderId, personId],
  );

  // The first page on opening, then one more each time the number of held
  // images changes, until a page brings nothing new.
  const count = held.images.length;
  useEffect(() => {
    void loadPage(count);
  }, [count, loadPage]);
  const loadMore = useCallback(() => void loadPage(count), [count, loadPage]);

  const drop = useCallback((image: Image) => {
    setHeld(without(image.id));
    setViewer((v) => ({ ...v, images: v.images.filter((i) => i.id !== image.id) }));
  }, []);

  const removeFromPerson = async (image: Image) => {
    try {
      const boxes = await invokeCommand<FaceInfo[]>("get_image_faces", { imageId: image.id });
      for (const box of boxes) {
        if (box.face_id !== personId) continue;
        await invokeCommand("delete_image_from_face", { faceId: personId, imageId: image.id, embeddingId: box.id });
      }
    } catch {
      return;
    }
    drop(image);
  };

  const personMenu = (event: MouseEvent, image: Image) => {
    void openNativeMenu(event, [{ text: "Remove from person", action: () => void removeFromPerson(image) }]).catch(
      () => {},
    );
  };

  const toggle = (image: Image) =>
    setHeld((old) => ({
      ...old,
      selected: old.selected.includes(image.id)
        ? old.selected.filter((id) => id !== image.id)
        : [...old.selected, image.id],
    }));

  return (
    <PageWithNav
      nav={
        <>
          <NavHeader
            title={personTitle(person?.name)}
            backHref={folderLink("/folder/faces", folderId)}
            backText="Back to people"
          />
          <p className="person-count">{imagesText(person?.num_images)}</p>
          <div className="nav-controls">
            <p className="nav-label">Controls</p>
            <ControlsList lines={CONTROLS} />
          </div>
        </>
      }
    >
      <div className="gallery-scroll person-scroll" ref={scrollRef}>
        <PersonGalleryGrid
          images={held.images}
          selectedImageIds={held.selected}
          hasMore={more}
          isLoading={loading}
          onImageClick={toggle}
          onImageDoubleClick={(image) =>
            setViewer({ images: held.images, index: held.images.findIndex((i) => i.id === image.id), open: true })
          }
          onImageContextMenu={() => {}}
          onLoadMore={loadMore}
          scrollRef={scrollRef}
        />
      </div>
      <ImageViewer
        images={viewer.images}
        currentIndex={viewer.index}
        setCurrentIndex={(index) => setViewer((v) => ({ ...v, index }))}
        isOpen={viewer.open}
        onClose={() => setViewer((v) => ({ ...v, open: false }))}
        showContextMenu={personMenu}
        markSelected={() => {}}
        refreshImages={drop}
        folderId={folderId}
      />
    </PageWithNav>
  );
}
