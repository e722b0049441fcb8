import { mountPage } from "../../../components/mountPage";
import { CollectionsPage } from "./CollectionsPage";

mountPage(<CollectionsPage />);
