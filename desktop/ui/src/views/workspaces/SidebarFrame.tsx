// The sidebar's frame around the lists: the brand, the Home and Friends tabs, and the profile footer.
import type { ReactNode } from "react";
import type { Profile } from "../../identity/profiles";
import { Mascot } from "../../shared/Mascot";
import { Wordmark } from "../../shared/Wordmark";
import { useStore } from "../../model/store";
import { github } from "../github/githubPoller";
import { QuickActions } from "./QuickActions";

const kBrandFlapMs = 5000;

export type SidebarTab = "workspaces" | "friends";

/** The footer's GitHub state: "connected" (as whom, when known) or "off". */
function FooterGitHub() {
  const status = useStore(github, (s) => s.status);
  if (status?.connected) {
    return (
      <span className="footer-github" title={status.user ? `GitHub connected as ${status.user}` : "GitHub connected"}>
        connected
      </span>
    );
  }
  return <span className="footer-github" title="GitHub not connected">off</span>;
}

export function avatarLetter(profile: Pick<Profile, "display_name" | "handle"> | null): string {
  const from = profile?.display_name || profile?.handle || "";
  return from ? from[0].toUpperCase() : "?";
}

export type PresenceLight = "connecting" | "connected" | "failed";

const kPresenceTitles: Record<PresenceLight, string> = {
  connected: "Presence connected — friends can see you online",
  connecting: "Connecting to presence…",
  failed: "Presence offline — couldn't reach the presence service (check sign-in / connection)",
};

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export function SidebarFrame(props: {
  tab: SidebarTab;
  onTab: (tab: SidebarTab) => void;
  profile: Profile | null;
  onOpenSettings: () => void;
  onOpenStats?: () => void;
  friends?: ReactNode;
  /** The realtime connection's state, shown as a light beside the handle while presence runs. */
  presence?: PresenceLight;
  children: ReactNode;
}) {
  const { profile } = props;
  return (
    <>
      <div className="sidebar-brand">
        <Mascot width={36} flap={!prefersReducedMotion()} flapFor={kBrandFlapMs} />
        <div>
          <Wordmark size={16} blink />
          <div className="sidebar-tagline">AGENTIC CODING COCKPIT</div>
        </div>
      </div>
      <div className="sidebar-tabs" role="tablist">
        {(
          [
            ["workspaces", "Home"],
            ["friends", "Friends"],
          ] as const
        ).map(([id, label]) => (
          <button key={id} role="tab" aria-selected={props.tab === id} className={props.tab === id ? "active" : ""} onClick={() => props.onTab(id)}>
            {label}
          </button>
        ))}
      </div>
      <div className="sidebar-list">{props.tab === "friends" ? props.friends ?? <div className="muted">no friends yet</div> : props.children}</div>
      <QuickActions />
      <div className="sidebar-footer" onClick={props.onOpenStats}>
        {profile?.avatar_url ? <img className="avatar" src={profile.avatar_url} alt="" /> : <span className="avatar">{avatarLetter(profile)}</span>}
        <span className="footer-handle">{profile?.handle ? "@" + profile.handle : profile?.display_name || "…"}</span>
        {props.presence && (
          <span className={`presence-light ${props.presence}`} role="img" title={kPresenceTitles[props.presence]}
            aria-label={kPresenceTitles[props.presence]} />
        )}
        <FooterGitHub />
        <span className="spacer" />
        {props.onOpenStats && (
          <button
            className="icon-btn"
            aria-label="Your usage stats"
            onClick={(e) => {
              e.stopPropagation();
              props.onOpenStats?.();
            }}
          >
            ▤
          </button>
        )}
        <button
          className="icon-btn"
          aria-label="Settings"
          onClick={(e) => {
            e.stopPropagation();
            props.onOpenSettings();
          }}
        >
          ⚙
        </button>
      </div>
    </>
  );
}
