import { mountPage } from "../../../components/mountPage";
import { GroupPage } from "./GroupPage";

mountPage(<GroupPage />);
