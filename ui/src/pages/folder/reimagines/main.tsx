import { mountPage } from "../../../components/mountPage";
import { ReimaginesPage } from "./ReimaginesPage";

mountPage(<ReimaginesPage />);
