// One entry of the friends panel: avatar, presence, handle and subtitle, with the actions that apply to it.
// A click on the row opens the friend's statistics; the action buttons never do.
import type { MouseEvent, ReactNode } from "react";
import type { Friend } from "./friendsLogic";

export interface FriendRowProps {
  friend: Friend;
  subtitle: string;
  trailing?: ReactNode;
  onOpen: () => void;
  onObserve?: () => void;
  onSendTask?: () => void;
  onCopilot?: () => void;
  onRemove?: () => void;
}

export function RowButton({ label, glyph, onClick }: { label: string; glyph: string; onClick: () => void }) {
  return (
    <button
      type="button"
      className="icon-btn friend-action"
      aria-label={label}
      title={label}
      onClick={(event: MouseEvent) => {
        event.stopPropagation();
        onClick();
      }}
    >
      {glyph}
    </button>
  );
}

export function FriendAvatar({ friend }: { friend: Friend }) {
  return friend.avatarUrl ? (
    <img className="friend-avatar" src={friend.avatarUrl} alt="" />
  ) : (
    <span className="friend-avatar">{friend.handle.charAt(0).toUpperCase()}</span>
  );
}

export function FriendRow({ friend, subtitle, trailing, onOpen, onObserve, onSendTask, onCopilot, onRemove }: FriendRowProps) {
  const online = friend.friendStatus === "accepted" && friend.presence === "online";
  return (
    <div className="friend-row" data-handle={friend.handle} onClick={onOpen}>
      {/* The row's own button: its click reaches the row, so keyboard users open the statistics too. */}
      <button type="button" className="friend-main">
        <span className="friend-avatar-box">
          <FriendAvatar friend={friend} />
          {online && <span className="friend-dot" aria-hidden="true" />}
        </span>
        <span className="friend-text">
          <span className="friend-handle">@{friend.handle}</span>
          <span className="friend-subtitle">{subtitle}</span>
        </span>
      </button>
      <span className="friend-actions">
        {onObserve && <RowButton label="View their agents" glyph="👁" onClick={onObserve} />}
        {onSendTask && <RowButton label="Send a task" glyph="✎" onClick={onSendTask} />}
        {onCopilot && <RowButton label="Invite to co-pilot" glyph="⇆" onClick={onCopilot} />}
        {trailing}
        {onRemove && <RowButton label="Remove friend" glyph="✕" onClick={onRemove} />}
      </span>
    </div>
  );
}
