import { mountPage } from "../../../components/mountPage";
import { GroupsPage } from "./GroupsPage";

mountPage(<GroupsPage />);
