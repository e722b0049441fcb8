// Texts, links and call arguments of the people page, kept apart from the
// components so that the tables of cases can check them directly.
import { folderLink } from "../../../lib/query";

// One page of a person's images.
export const PERSON_PAGE_SIZE = 96;

// The person view is shown for any person id but 0; a missing or
// non-numeric `face_id` (null here) shows the people list.
export function isPersonView(personId: number | null): personId is number {
  return personId !== null && personId !== 0;
}

export function personLink(folderId: number | null, personId: number): string {
  return `${folderLink("/folder/faces", folderId)}&face_id=${personId}`;
}

// The count beside a person, and under the person view's title. The page
// writes " images" whatever the number, one included.
export function imagesText(count: number | undefined): string {
  return `${count ?? 0} images`;
}

export function listedName(name: string | null | undefined): string {
  return name ? name : "Unnamed";
}

export function personTitle(name: string | null | undefined): string {
  return name ? name : "Person";
}

export function personPageArguments(folderId: number, personId: number, offset: number) {
  return { folderId, faceId: personId, limit: PERSON_PAGE_SIZE, offset };
}
