import { FolderSubpage } from "../../../components/NavColumn";

export function CollectionPage() {
  return <FolderSubpage title="Loading..." backRoute="/folder/collections" backText="Back to collections" />;
}
