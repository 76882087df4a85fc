// The graph's views in the root's slots: the setup dialog and the "Graph" settings section.
import { appSlots } from "../../model/slots";
import { GraphSetupDialog } from "./GraphSetupDialog";
import "./GraphSettingsSection";

appSlots.graphSetup = GraphSetupDialog;
