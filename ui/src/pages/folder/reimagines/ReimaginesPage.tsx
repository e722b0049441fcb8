import { FolderSubpage } from "../../../components/NavColumn";

export function ReimaginesPage() {
  return <FolderSubpage title="Reimagines" backRoute="/folder" backText="Back to folder" />;
}
