import { openUrl } from "../api/shell";
import { buildSettings } from "../buildSettings";

// Opens the community chat in the system browser; failures (and a build without the link) only reach
// the console.
export function openCommunityLink(): void {
  const url = buildSettings.communityUrl;
  if (!url) {
    console.warn("community link is not configured in this build");
    return;
  }
  openUrl(url).catch((error) => console.error("could not open the community link", error));
}
