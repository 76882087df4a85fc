import { openUrl } from "../api/shell";
import { buildSettings } from "../buildSettings";
import { fireAndForget } from "../api/errors";

// Opens the community chat in the system browser; failures (and a build without the link) only reach
// the console.
export function openCommunityLink(): void {
  const url = buildSettings.communityUrl;
  if (!url) {
    console.warn("community link is not configured in this build");
    return;
  }
  fireAndForget(openUrl(url), "opening the community link");
}
