// The graph's views in the root's slots: the setup dialog, the explorer and the "Graph" settings
// section; the sidebar's graph section is placed by the sidebar.
import { appSlots } from "../../model/slots";
import { GraphExplorer } from "./GraphExplorer";
import { GraphSetupDialog } from "./GraphSetupDialog";
import "./GraphSettingsSection";

appSlots.graphSetup = GraphSetupDialog;
appSlots.graphExplorer = GraphExplorer;
