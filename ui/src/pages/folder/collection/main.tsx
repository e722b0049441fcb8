import { mountPage } from "../../../components/mountPage";
import { CollectionPage } from "./CollectionPage";

mountPage(<CollectionPage />);
