// The sidebar's frame around the lists: the brand, the Home and Friends tabs, and the profile footer.
import type { ReactNode } from "react";
import type { Profile } from "../../identity/profiles";
import { Mascot } from "../../shared/Mascot";
import { Wordmark } from "../../shared/Wordmark";
import { QuickActions } from "./QuickActions";

const kBrandFlapMs = 5000;

export type SidebarTab = "workspaces" | "friends";

export function avatarLetter(profile: Pick<Profile, "display_name" | "handle"> | null): string {
  const from = profile?.display_name || profile?.handle || "";
  return from ? from[0].toUpperCase() : "?";
}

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
