import { FolderSubpage } from "../../../components/NavColumn";

export function GroupsPage() {
  return <FolderSubpage title="Groups" backRoute="/folder" backText="Back to folder" />;
}
