import { FolderSubpage } from "../../../components/NavColumn";

export function DuplicatesPage() {
  return <FolderSubpage title="Potential Duplicates" backRoute="/folder" backText="Back to folder" />;
}
