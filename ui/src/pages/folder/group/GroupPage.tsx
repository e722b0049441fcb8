import { FolderSubpage } from "../../../components/NavColumn";

export function GroupPage() {
  return <FolderSubpage title="Loading..." backRoute="/folder/groups" backText="Back to groups" />;
}
