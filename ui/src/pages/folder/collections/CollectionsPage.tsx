import { useCallback, useEffect, useRef, useState } from "react";
import { NavHeader, PageWithNav } from "../../../components/NavColumn";
import { Pager } from "../../../components/Pager";
import { confirmDeletion } from "../../../lib/dialog";
import { convertFileSrc } from "../../../lib/fileSrc";
import { invokeCommand } from "../../../lib/invoke";
import { folderLink, queryNumber } from "../../../lib/query";
import "./collections.css";
import {
  cardCounts,
  cardPicture,
  COLLECTIONS_PAGE_SIZE,
  deleteCollectionQuestion,
  shownCollections,
  type CollectionRecord,
} from "./collectionsModel";

// A folder's collections as cards, 36 collections a page.
export function CollectionsPage() {
  const folderId = queryNumber("id");
  const [state, setState] = useState<{ page: number; collections: CollectionRecord[]; hasNext: boolean }>({
    page: 0,
    collections: [],
    hasNext: false,
  });
  const latest = useRef(0);
  const mainRef = useRef<HTMLDivElement>(null);

  // A failed load leaves the shown page as it was; only the latest request
  // may fill the page.
  const load = useCallback(
    async (page: number) => {
      const ticket = ++latest.current;
      let answer: CollectionRecord[];
      try {
        answer = await invokeCommand<CollectionRecord[]>("list_collections", {
          folderId,
          loadImages: true,
          limit: COLLECTIONS_PAGE_SIZE,
          offset: COLLECTIONS_PAGE_SIZE * page,
        });
      } catch {
        return;
      }
      if (ticket !== latest.current) return;
      setState({ page, collections: shownCollections(answer), hasNext: answer.length === COLLECTIONS_PAGE_SIZE });
    },
    [folderId],
  );

  useEffect(() => {
    void load(0);
  }, [load]);

  const goToPage = (page: number) => {
    void load(page);
    mainRef.current?.closest(".page-content")?.scrollTo({ top: 0, behavior: "smooth" });
  };

  const remove = async (collection: CollectionRecord) => {
    if (!(await confirmDeletion(deleteCollectionQuestion(collection.name), "Delete Collection"))) return;
    try {
      await invokeCommand("delete_collection", { collectionId: collection.id });
    } catch {
      return;
    }
    void load(state.page);
  };

  return (
    <PageWithNav
      nav={
        <>
          <NavHeader title="Collections" backHref={folderLink("/folder", folderId)} backText="Back to folder" />
          <Pager page={state.page} hasNext={state.hasNext} onPage={goToPage} />
        </>
      }
    >
      <div className="collections-main" ref={mainRef}>
        {state.collections.length === 0 ? (
          <p className="collections-empty">No collections found.</p>
        ) : (
          state.collections.map((collection) => (
            <CollectionCard
              key={collection.id}
              collection={collection}
              href={`${folderLink("/folder/collection", folderId)}&collectionId=${collection.id}`}
              onDelete={() => void remove(collection)}
            />
          ))
        )}
      </div>
    </PageWithNav>
  );
}

function CollectionCard(props: { collection: CollectionRecord; href: string; onDelete: () => void }) {
  const picture = cardPicture(props.collection);
  return (
    <div className="collection-card" data-id={props.collection.id} onClick={() => window.location.assign(props.href)}>
      {picture ? (
        <img className="collection-card-picture" src={convertFileSrc(picture)} alt={picture} draggable={false} />
      ) : (
        <div className="collection-card-picture collection-card-placeholder">
          <PictureIcon />
        </div>
      )}
      <div className="collection-card-text">
        <p className="collection-card-name">{props.collection.name}</p>
        <p className="collection-card-counts">{cardCounts(props.collection)}</p>
      </div>
      <button
        type="button"
        className="collection-card-delete"
        title="Delete collection"
        aria-label="Delete collection"
        onClick={(event) => {
          event.stopPropagation();
          props.onDelete();
        }}
      >
        <BinIcon />
      </button>
    </div>
  );
}

function PictureIcon() {
  return (
    <svg viewBox="0 0 24 24" width="28" height="28" fill="none" stroke="currentColor" strokeWidth="1.5" aria-hidden="true">
      <rect x="3" y="4" width="18" height="16" rx="2" />
      <circle cx="9" cy="10" r="1.75" />
      <path d="M4 18l5-5 4 4 3-3 4 4" strokeLinejoin="round" />
    </svg>
  );
}

function BinIcon() {
  return (
    <svg viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <path d="M4 7h16M10 11v6M14 11v6M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12M9 7V4h6v3" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
