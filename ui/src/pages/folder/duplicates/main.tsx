import { mountPage } from "../../../components/mountPage";
import { DuplicatesPage } from "./DuplicatesPage";

mountPage(<DuplicatesPage />);
