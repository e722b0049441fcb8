import { mountPage } from "../../../components/mountPage";
import { FacesPage } from "./FacesPage";

mountPage(<FacesPage />);
