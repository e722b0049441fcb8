import { mountPage } from "../../components/mountPage";
import { NotFound } from "../../components/NotFound";

mountPage(<NotFound />);
