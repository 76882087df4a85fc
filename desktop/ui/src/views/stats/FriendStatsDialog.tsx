// A friend's statistics, opened from the friends panel: their presence in place of the own view's
// "this is you", and no graph figures (the graph is the user's own).

import type { Friend } from "../../identity/friends";
import { StatsDialog, type StatsSources } from "./StatsDialog";

export function friendPresenceText(friend: Pick<Friend, "presence" | "agentCount">): string {
  if (friend.presence !== "online") return "offline";
  if (friend.agentCount <= 0) return "online";
  return `${friend.agentCount} ${friend.agentCount === 1 ? "agent" : "agents"} running`;
}

export function FriendStatsDialog({ friend, onClose, sources }: { friend: Friend; onClose: () => void; sources?: StatsSources }) {
  return (
    <StatsDialog
      profileId={friend.id}
      handle={friend.handle}
      avatarUrl={friend.avatarUrl || null}
      label={`${friend.handle} stats`}
      presenceStyle={friend.presence}
      presenceText={friendPresenceText(friend)}
      errorText={`Stats aren't available for @${friend.handle} yet.`}
      onClose={onClose}
      sources={sources}
    />
  );
}
