// Plugs the graph explorer into the root's slot; the sidebar's graph section is placed by the sidebar.
import { appSlots } from "../../model/slots";
import { GraphExplorer } from "./GraphExplorer";

appSlots.graphExplorer = GraphExplorer;
