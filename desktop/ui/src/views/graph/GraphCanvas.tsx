// The force-directed map of the graph explorer, drawn on a canvas by force-graph. This module is loaded on
// demand, the first time the map is shown, so the library stays out of the start-up bundle.
import ForceGraph from "force-graph";
import { useEffect, useRef } from "react";
import { useEffectiveTheme } from "../../theme/useTheme";
import {
  anythingHighlighted,
  cutLabel,
  isDimmed,
  kindColourVar,
  kNodeRelSize,
  mixToWhite,
  neighbourSet,
  nodeHash,
  nodeRadius,
  nodeRole,
  parseColour,
  rgba,
  shade,
  showsLabel,
  starField,
  starRadius,
  starTint,
  type Highlight,
  type Rgb,
} from "./graphLogic";

export interface CanvasNode {
  id: string;
  kind: string;
  label: string;
}

export interface CanvasEdge {
  from: string;
  to: string;
  edge_type: string;
}

export interface GraphCanvasProps {
  nodes: readonly CanvasNode[];
  edges: readonly CanvasEdge[];
  selectedId: string | null;
  onSelect: (id: string) => void;
  onDeselect: () => void;
  kindFilter: string | null;
  searchText: string;
}

interface MapNode {
  id: string;
  kind: string;
  label: string;
  h: number;
  // The node's shade and its fill text, kept until the theme or the kind changes.
  shade?: Rgb;
  fill?: string;
  shadeKey?: string;
  x?: number;
  y?: number;
}

interface MapLink {
  source: string | MapNode;
  target: string | MapNode;
  edge_type: string;
  g: number;
}

const kFitMs = 400;
const kFitPadding = 50;
const kCharge = -260;
const kLinkDistance = 48;
const kCooldownTicks = 200;
const kFallbackColour = "#8fa6c6";
const kFallbackFont = "ui-monospace, monospace";
const kGlows: ReadonlyArray<{ colourVar: string; x: number; y: number; r: number }> = [
  { colourVar: "--blue", x: -420, y: -260, r: 780 },
  { colourVar: "--violet", x: 470, y: 190, r: 700 },
  { colourVar: "--red", x: -60, y: 470, r: 620 },
];
const kStarPlain: Rgb = [222, 230, 246];

const endId = (end: string | MapNode) => (typeof end === "string" ? end : end.id);

export default function GraphCanvas(props: GraphCanvasProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  const graphRef = useRef<ReturnType<typeof makeGraph> | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const theme = useEffectiveTheme();
  const dark = theme !== "light";

  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const graph = makeGraph(box, propsRef, dark);
    graphRef.current = graph;
    return () => {
      graph.destroy();
      graphRef.current = null;
    };
    // The instance lives as long as the component; later changes go through the effects below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => graphRef.current?.setData(props.nodes, props.edges), [props.nodes, props.edges]);
  useEffect(() => graphRef.current?.setTheme(dark), [dark]);
  useEffect(
    () => graphRef.current?.setHighlight(props.selectedId, props.kindFilter, props.searchText),
    [props.selectedId, props.kindFilter, props.searchText, props.edges],
  );

  return (
    <div className="graph-canvas-wrap">
      <div ref={boxRef} className="graph-canvas" data-testid="graph-canvas" />
      <div className="graph-canvas-hint">drag to pan · scroll to zoom · click a node · click empty space to deselect / fit</div>
    </div>
  );
}

// The graph instance and everything it paints with. Painting reads `state` each frame, so a change of
// selection or theme only updates `state` and re-applies the accessors that the library caches.
function makeGraph(box: HTMLDivElement, propsRef: { current: GraphCanvasProps }, darkAtStart: boolean) {
  const state = {
    dark: darkAtStart,
    highlight: { selectedId: null, neighbours: new Set<string>(), search: "", kind: null } as Highlight,
    highlighted: false,
    hoverId: null as string | null,
    zoom: 1,
    nodes: new Map<string, MapNode>(),
    nodeCount: 0,
    fitted: false,
    colours: new Map<string, Rgb>(),
    colourEpoch: "0:",
    font: "",
    view: { x0: -Infinity, y0: -Infinity, x1: Infinity, y1: Infinity },
    // Particles of this frame by fill colour, as x, y, r triples; filled as one path per colour just
    // before the nodes, instead of one fill per particle.
    particles: new Map<string, number[]>(),
    particlesPending: false,
    hotColour: "",
    coldColour: "",
  };
  const stars = starField();
  const seconds = () => performance.now() / 1000;

  const colourOf = (variable: string): Rgb => {
    let rgb = state.colours.get(variable);
    if (!rgb) {
      const text = getComputedStyle(box).getPropertyValue(variable).trim();
      rgb = parseColour(text || kFallbackColour);
      state.colours.set(variable, rgb);
    }
    return rgb;
  };
  const fontOf = () => {
    if (!state.font) state.font = getComputedStyle(box).getPropertyValue("--font-mono").trim() || kFallbackFont;
    return state.font;
  };

  const fg = new ForceGraph<MapNode, MapLink>(box);
  // The end-to-end tests ask the instance where it drew a node, to press it like a user, and measure the
  // library's own default painting beside ours.
  Object.assign(box, { graph: fg, graphLibrary: ForceGraph });
  fg.nodeId("id")
    .nodeRelSize(kNodeRelSize)
    .autoPauseRedraw(false)
    .cooldownTicks(kCooldownTicks)
    .nodeLabel(() => "")
    .backgroundColor(darkAtStart ? "#000000" : "#ffffff");
  fg.d3Force("charge")?.strength?.(kCharge);
  fg.d3Force("link")?.distance?.(kLinkDistance);

  const touchesSelected = (link: MapLink) => {
    const selected = state.highlight.selectedId;
    return selected !== null && (endId(link.source) === selected || endId(link.target) === selected);
  };

  // Nodes outside the visible part of the graph are not painted (their pointer areas still are).
  const onScreen = (node: MapNode, margin: number) =>
    node.x !== undefined && node.y !== undefined && node.x + margin >= state.view.x0 && node.x - margin <= state.view.x1 &&
    node.y + margin >= state.view.y0 && node.y - margin <= state.view.y1;

  const flushParticles = (ctx: CanvasRenderingContext2D) => {
    state.particlesPending = false;
    for (const [colour, list] of state.particles) {
      if (list.length === 0) continue;
      ctx.beginPath();
      for (let i = 0; i < list.length; i += 3) {
        ctx.moveTo(list[i] + list[i + 2], list[i + 1]);
        ctx.arc(list[i], list[i + 1], list[i + 2], 0, 2 * Math.PI);
      }
      ctx.fillStyle = colour;
      ctx.fill();
      list.length = 0;
    }
  };

  const paintParticle = (x: number, y: number, link: MapLink, _ctx: CanvasRenderingContext2D, zoom: number) => {
    const hot = touchesSelected(link);
    const r = (hot ? 2 : 1.2) / 2 / Math.sqrt(zoom);
    if (x + r < state.view.x0 || x - r > state.view.x1 || y + r < state.view.y0 || y - r > state.view.y1) return;
    const colour = hot ? state.hotColour : state.coldColour;
    let list = state.particles.get(colour);
    if (!list) state.particles.set(colour, (list = []));
    list.push(x, y, r);
    state.particlesPending = true;
  };

  const paintNode = (node: MapNode, ctx: CanvasRenderingContext2D, zoom: number) => {
    if (state.particlesPending) flushParticles(ctx);
    if (node.x === undefined || node.y === undefined) return;
    const h = state.highlight;
    const role = nodeRole(node.id, h);
    const dimmed = isDimmed(node, h);
    const radius = nodeRadius(role, zoom);
    if (!onScreen(node, radius * 2.6 + 200 / zoom)) return;
    const pulse = 1 + 0.05 * Math.sin(seconds() * 1.3 + node.h * 2 * Math.PI);
    const drawn = dimmed ? radius : radius * pulse;
    let colour: Rgb | null = null;
    if (!dimmed) {
      if (node.shadeKey !== state.colourEpoch + node.kind) {
        node.shade = shade(colourOf(kindColourVar(node.kind)), node.h, state.dark);
        node.fill = rgba(node.shade, 1);
        node.shadeKey = state.colourEpoch + node.kind;
      }
      colour = node.shade!;
    }
    if (state.dark && colour) {
      const lit = role !== "other";
      ctx.beginPath();
      ctx.arc(node.x, node.y, (lit ? 2.6 : 2.1) * drawn, 0, 2 * Math.PI);
      ctx.fillStyle = rgba(colour, (lit ? 0.11 : 0.045) * pulse);
      ctx.fill();
    }
    ctx.beginPath();
    ctx.arc(node.x, node.y, drawn, 0, 2 * Math.PI);
    if (colour) {
      ctx.fillStyle = node.fill!;
      ctx.fill();
      ctx.lineWidth = 1 / zoom;
      ctx.strokeStyle = state.dark ? "rgba(255,255,255,0.28)" : "rgba(11,27,51,0.35)";
      ctx.stroke();
    } else {
      ctx.fillStyle = state.dark ? "rgba(150,164,196,0.14)" : "rgba(34,36,54,0.12)";
      ctx.fill();
    }
    if (role === "selected") {
      ctx.beginPath();
      ctx.arc(node.x, node.y, drawn + 3 / zoom, 0, 2 * Math.PI);
      ctx.lineWidth = 2 / zoom;
      ctx.strokeStyle = rgba(colourOf("--orange"), 1);
      ctx.stroke();
    }
    if (showsLabel({ dimmed, role, hovered: node.id === state.hoverId, nodeCount: state.nodeCount, zoom })) {
      ctx.font = `${11 / zoom}px ${fontOf()}`;
      ctx.textBaseline = "middle";
      ctx.textAlign = "left";
      ctx.fillStyle = state.dark ? "rgba(200,214,236,0.9)" : "rgba(40,54,76,0.9)";
      ctx.fillText(cutLabel(node.label), node.x + drawn + 3 / zoom, node.y);
    }
  };

  const paintPointerArea = (node: MapNode, colour: string, ctx: CanvasRenderingContext2D, zoom: number) => {
    if (node.x === undefined || node.y === undefined) return;
    ctx.beginPath();
    ctx.arc(node.x, node.y, nodeRadius(nodeRole(node.id, state.highlight), zoom) + 6 / zoom, 0, 2 * Math.PI);
    ctx.fillStyle = colour;
    ctx.fill();
  };

  const paintBackground = (ctx: CanvasRenderingContext2D, zoom: number) => {
    state.zoom = zoom;
    // The visible part of the graph, for culling.
    const inverse = ctx.getTransform().inverse();
    const ratio = window.devicePixelRatio || 1;
    const a = inverse.transformPoint(new DOMPoint(0, 0));
    const b = inverse.transformPoint(new DOMPoint(fg.width() * ratio, fg.height() * ratio));
    state.view = { x0: Math.min(a.x, b.x), y0: Math.min(a.y, b.y), x1: Math.max(a.x, b.x), y1: Math.max(a.y, b.y) };
    state.hotColour = rgba(colourOf("--orange"), 1);
    state.coldColour = rgba(colourOf("--blue"), state.dark ? 0.55 : 0.4);
    if (!state.dark) return;
    const t = seconds();
    kGlows.forEach((glow, index) => {
      const alpha = 0.075 * (0.7 + 0.3 * Math.sin(t * 0.09 + 2.1 * index));
      const rgb = colourOf(glow.colourVar);
      const gradient = ctx.createRadialGradient(glow.x, glow.y, 0, glow.x, glow.y, glow.r);
      gradient.addColorStop(0, rgba(rgb, alpha));
      gradient.addColorStop(1, rgba(rgb, 0));
      ctx.fillStyle = gradient;
      ctx.fillRect(glow.x - glow.r, glow.y - glow.r, glow.r * 2, glow.r * 2);
    });
    for (const star of stars) {
      const r = starRadius(star.size, zoom);
      if (star.x + r < state.view.x0 || star.x - r > state.view.x1 || star.y + r < state.view.y0 || star.y - r > state.view.y1) continue;
      const b = 0.35 + 0.65 * (0.5 + 0.5 * Math.sin(t * (0.5 + star.tint * 0.9) + star.phase));
      const tint = starTint(star.tint);
      const rgb = tint === "plain" ? kStarPlain : mixToWhite(colourOf(tint), 0.45);
      ctx.beginPath();
      ctx.arc(star.x, star.y, r, 0, 2 * Math.PI);
      ctx.fillStyle = rgba(rgb, 0.16 + 0.3 * b);
      ctx.fill();
    }
  };

  const applyPainting = () => {
    state.highlighted = anythingHighlighted(state.highlight);
    fg.nodeCanvasObjectMode(() => "replace")
      .nodeCanvasObject(paintNode)
      .nodePointerAreaPaint(paintPointerArea)
      .onRenderFramePre(paintBackground)
      .linkColor((link) => {
        if (touchesSelected(link)) return rgba(colourOf("--orange"), 1);
        if (state.highlighted) return rgba(colourOf("--blue"), 0.08);
        // Two decimals: the library strokes links of one colour and width as one path, so a few
        // dozen shades of the pulse cost a few dozen strokes instead of one per link.
        const alpha = Math.round((0.26 + 0.09 * Math.sin(seconds() * 0.8 + link.g * 2 * Math.PI)) * 100) / 100;
        return rgba(colourOf("--blue"), alpha);
      })
      .linkWidth((link) => (touchesSelected(link) ? 1.6 : 0.6))
      .linkDirectionalParticles((link) => (touchesSelected(link) ? 3 : state.highlighted ? 0 : 1))
      .linkDirectionalParticleWidth((link) => (touchesSelected(link) ? 2 : 1.2))
      .linkDirectionalParticleSpeed((link) => (touchesSelected(link) ? 0.006 : 0.0012 + link.g * 0.0012))
      .linkDirectionalParticleCanvasObject(paintParticle)
      .onRenderFramePost((ctx) => state.particlesPending && flushParticles(ctx));
  };

  const zoomBounds = () => {
    const bbox = fg.getGraphBbox();
    const width = fg.width();
    const height = fg.height();
    if (!bbox || width < 10 || height < 10) return;
    const fit = Math.min(width / (bbox.x[1] - bbox.x[0] + 160), height / (bbox.y[1] - bbox.y[0] + 160));
    if (!Number.isFinite(fit) || fit <= 0) return;
    fg.minZoom(fit * 0.5).maxZoom(Math.max(4, Math.min(fit * 10, 20)));
  };

  let stopped = false;
  fg.onEngineStop(() => {
    stopped = true;
    zoomBounds();
    if (!state.fitted) {
      state.fitted = true;
      fg.zoomToFit(kFitMs, kFitPadding);
    }
  });
  fg.onNodeClick((node) => {
    if (node.id === state.highlight.selectedId) propsRef.current.onDeselect();
    else propsRef.current.onSelect(node.id);
  });
  fg.onNodeHover((node) => {
    state.hoverId = node ? node.id : null;
    box.classList.toggle("over-node", node !== null);
  });
  fg.onBackgroundClick(() => {
    if (state.highlight.selectedId !== null) propsRef.current.onDeselect();
    else fg.zoomToFit(kFitMs, kFitPadding);
  });

  const observer = new ResizeObserver(() => {
    const { width, height } = box.getBoundingClientRect();
    if (width <= 0 || height <= 0) return;
    fg.width(width).height(height);
    if (stopped) zoomBounds();
  });
  observer.observe(box);
  applyPainting();

  return {
    instance: fg,
    setData(nodes: readonly { id: string; kind: string; label: string }[], edges: readonly CanvasEdge[]) {
      const next = new Map<string, MapNode>();
      for (const n of nodes) {
        const old = state.nodes.get(n.id);
        if (old) {
          old.kind = n.kind;
          old.label = n.label;
          next.set(n.id, old);
        } else next.set(n.id, { id: n.id, kind: n.kind, label: n.label, h: nodeHash(n.id) });
      }
      state.nodes = next;
      state.nodeCount = next.size;
      const links: MapLink[] = edges
        .filter((e) => next.has(e.from) && next.has(e.to))
        .map((e) => ({ source: e.from, target: e.to, edge_type: e.edge_type, g: nodeHash(e.from + e.to) }));
      fg.minZoom(0.01).maxZoom(1000);
      state.fitted = false;
      stopped = false;
      fg.graphData({ nodes: [...next.values()], links });
    },
    setTheme(dark: boolean) {
      if (dark === state.dark) return;
      state.dark = dark;
      state.colours.clear();
      state.colourEpoch = `${Number.parseInt(state.colourEpoch, 10) + 1}:`;
      state.font = "";
      fg.backgroundColor(dark ? "#000000" : "#ffffff");
      applyPainting();
    },
    setHighlight(selectedId: string | null, kind: string | null, search: string) {
      const edges = propsRef.current.edges;
      state.highlight = { selectedId, neighbours: neighbourSet(selectedId, edges), search, kind };
      applyPainting();
    },
    destroy() {
      observer.disconnect();
      fg.onEngineStop(() => {}).onNodeHover(() => {}).onRenderFramePre(() => {});
      fg.pauseAnimation();
      fg._destructor();
      Object.assign(box, { graph: undefined, graphLibrary: undefined });
      box.replaceChildren();
    },
  };
}
