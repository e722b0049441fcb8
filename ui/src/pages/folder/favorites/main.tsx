import { mountPage } from "../../../components/mountPage";
import { FavoritesPage } from "./FavoritesPage";

mountPage(<FavoritesPage />);
