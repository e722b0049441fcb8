import { mountPage } from "../../components/mountPage";
import { InfoPage } from "./InfoPage";

mountPage(<InfoPage />);
