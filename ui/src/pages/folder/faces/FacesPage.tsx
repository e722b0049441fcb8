import { queryNumber } from "../../../lib/query";
import { isPersonView } from "./peopleModel";
import { PeopleList } from "./PeopleList";
import { PersonView } from "./PersonView";
import "./faces.css";

// One route, two views: the folder's people, or one person's images when
// `face_id` names a person.
export function FacesPage() {
  const folderId = queryNumber("id");
  const personId = queryNumber("face_id");
  return isPersonView(personId) ? (
    <PersonView folderId={folderId} personId={personId} />
  ) : (
    <PeopleList folderId={folderId} />
  );
}
