import { mountPage } from "../../components/mountPage";
import { WatermarksPage } from "./WatermarksPage";

mountPage(<WatermarksPage />);
