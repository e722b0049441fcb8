import { mountPage } from "../../components/mountPage";
import { HomePage } from "./HomePage";

mountPage(<HomePage />);
