import { FolderSubpage } from "../../../components/NavColumn";

export function FavoritesPage() {
  return <FolderSubpage title="Favorites" backRoute="/folder" backText="Back to folder" />;
}
