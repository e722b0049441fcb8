import { useCallback, useEffect, useRef, useState } from "react";
import { labelChanges, labelsOf, reduceBoxes } from "../lib/faceLabels";
import { invokeCommand } from "../lib/invoke";
import { mergeById, type Face, type FaceInfo, type Image } from "../lib/media";

// The face boxes of the image a viewer shows and the editing of their
// labels. Boxes reload whenever the image changes while the viewer is open;
// an answer for an image that is no longer shown is dropped.
export function usePeopleLabels(image: Image | null, isOpen: boolean, folder: number | null) {
  const [boxes, setBoxes] = useState<FaceInfo[]>([]);
  const [saved, setSaved] = useState<Map<number, number>>(new Map());
  const [pending, setPending] = useState<Map<number, number | null>>(new Map());
  const [people, setPeople] = useState<Face[]>([]);
  const [loadingPeople, setLoadingPeople] = useState(false);
  const [creating, setCreating] = useState(false);
  const [saving, setSaving] = useState(false);
  const [deletingBox, setDeletingBox] = useState<number | null>(null);
  const shownId = useRef<number | null>(null);
  const imageId = isOpen && image ? image.id : null;

  useEffect(() => {
    shownId.current = imageId;
    if (imageId === null) return;
    invokeCommand<FaceInfo[]>("get_image_faces", { imageId })
      .then((faces) => {
        if (shownId.current !== imageId) return;
        const reduced = reduceBoxes(faces);
        setBoxes(reduced);
        setSaved(labelsOf(reduced));
        setPending(new Map(labelsOf(reduced)));
      })
      .catch(() => {
        if (shownId.current !== imageId) return;
        setBoxes([]);
        setSaved(new Map());
        setPending(new Map());
      });
  }, [imageId]);

  useEffect(() => {
    if (!isOpen) {
      setPeople([]);
      setSaved(new Map());
      setPending(new Map());
    }
  }, [isOpen]);

  const loadPeople = useCallback(async (): Promise<Face[]> => {
    if (folder === null) {
      setPeople([]);
      return [];
    }
    const answer = await invokeCommand<Face[]>("list_faces", {
      folderId: folder,
      loadImages: false,
      limit: 1000,
      offset: 0,
    });
    const reduced = mergeById([], answer);
    setPeople(reduced);
    return reduced;
  }, [folder]);

  const openPanel = useCallback(async () => {
    setLoadingPeople(true);
    try {
      await loadPeople();
    } catch {
      // Shown in the error dialog; the panel opens with what it has.
    } finally {
      setLoadingPeople(false);
    }
  }, [loadPeople]);

  const setLabel = useCallback((box: number, person: number | null) => {
    setPending((old) => new Map(old).set(box, person));
  }, []);

  // Returns whether the person was created and assigned.
  const createPerson = useCallback(
    async (box: number, name: string): Promise<boolean> => {
      const trimmed = name.trim();
      if (folder === null || trimmed === "") return false;
      setCreating(true);
      try {
        await invokeCommand("create_face", { folderId: folder, name: trimmed });
        const reloaded = await loadPeople();
        const wanted = trimmed.toLowerCase();
        const person = reloaded.find((p) => p.name.toLowerCase() === wanted) ?? reloaded[0];
        if (person) setLabel(box, person.id);
        return true;
      } catch {
        return false;
      } finally {
        setCreating(false);
      }
    },
    [folder, loadPeople, setLabel],
  );

  const deleteBox = useCallback(async (box: number) => {
    setDeletingBox(box);
    try {
      await invokeCommand("delete_face_image_embedding", { embeddingId: box });
      setBoxes((old) => old.filter((b) => b.id !== box));
      const without = <T,>(map: Map<number, T>) => {
        const next = new Map(map);
        next.delete(box);
        return next;
      };
      setSaved(without);
      setPending(without);
    } catch {
      // The box stays.
    } finally {
      setDeletingBox(null);
    }
  }, []);

  const changes = labelChanges(saved, pending);

  const save = useCallback(async () => {
    if (!image) return;
    const { additions, removals } = labelChanges(saved, pending);
    if (additions.length === 0 && removals.length === 0) return;
    setSaving(true);
    try {
      await Promise.all([
        ...additions.map(({ box, person }) =>
          invokeCommand("add_image_to_face", { faceId: person, imageId: image.id, embeddingId: box }),
        ),
        ...removals.map(({ box, person }) =>
          invokeCommand("delete_image_from_face", { faceId: person, imageId: image.id, embeddingId: box }),
        ),
      ]);
      await loadPeople().catch(() => []);
      const nextSaved = new Map(saved);
      const nextPending = new Map(pending);
      const faceOf = new Map<number, number>();
      for (const { box, person } of additions) {
        nextSaved.set(box, person);
        nextPending.set(box, person);
        faceOf.set(box, person);
      }
      for (const { box } of removals) {
        nextSaved.delete(box);
        nextPending.set(box, null);
        faceOf.set(box, -1);
      }
      setSaved(nextSaved);
      setPending(nextPending);
      setBoxes((old) => old.map((b) => (faceOf.has(b.id) ? { ...b, face_id: faceOf.get(b.id)! } : b)));
    } catch {
      // The edited labels stay for another try.
    } finally {
      setSaving(false);
    }
  }, [image, saved, pending, loadPeople]);

  return {
    boxes,
    pending,
    people,
    loadingPeople,
    creating,
    saving,
    deletingBox,
    changes,
    openPanel,
    setLabel,
    createPerson,
    deleteBox,
    save,
  };
}

export type PeopleLabels = ReturnType<typeof usePeopleLabels>;
