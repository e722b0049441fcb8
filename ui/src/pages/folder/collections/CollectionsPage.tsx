import { FolderSubpage } from "../../../components/NavColumn";

export function CollectionsPage() {
  return <FolderSubpage title="Collections" backRoute="/folder" backText="Back to folder" />;
}
