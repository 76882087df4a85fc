// Each area's views plug into the root's slots here, one import per area, so the frame itself stays
// unchanged as views arrive.
import "../views/workspaces/registerWorkspaceViews";
import "../views/voice/registerVoiceViews";
import "../views/notifications/registerNotificationViews";
import "../views/settings/IntegrationsSection";
import "../views/graph/registerGraphViews";
import "../views/usage/registerUsageViews";
import "../views/github/registerGithubViews";
import "../views/settings/TeamsSettingsSection";
import "../collab/registerCollabViews";
