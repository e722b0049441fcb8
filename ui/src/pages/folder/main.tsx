import { mountPage } from "../../components/mountPage";
import { FolderPage } from "./FolderPage";

mountPage(<FolderPage />);
