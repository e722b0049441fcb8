import { FolderSubpage } from "../../../components/NavColumn";
import { queryNumber } from "../../../lib/query";

// One route, two views: the list of people, or one person when `face_id` is given.
export function FacesPage() {
  return queryNumber("face_id") !== null ? (
    <FolderSubpage title="Person" backRoute="/folder/faces" backText="Back to people" />
  ) : (
    <FolderSubpage title="People" backRoute="/folder" backText="Back to folder" />
  );
}
