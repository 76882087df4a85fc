// The signed-in user's own statistics, opened from the sidebar's profile footer.

import type { Profile } from "../../identity/profiles";
import { StatsDialog } from "./StatsDialog";

export function OwnStatsDialog({ profile, onClose, onSignOut }: { profile: Profile; onClose: () => void; onSignOut: () => void }) {
  return (
    <StatsDialog
      profileId={profile.id}
      handle={profile.handle}
      avatarUrl={profile.avatar_url}
      label="Your Quorvane info"
      presenceStyle="online"
      presenceText="this is you"
      errorText="Your stats aren't available right now."
      showGraphStats
      onClose={onClose}
      footer={
        <div className="stats-footer">
          <button type="button" className="qrv-btn" onClick={onSignOut}>
            Sign out
          </button>
        </div>
      }
    />
  );
}
