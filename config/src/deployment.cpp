#include "tirva/config/deployment.hpp"

namespace tirva::config {

const Deployment& default_deployment() {
    static const Deployment deployment{
        .web_app_host = TIRVA_WEB_APP_HOST,
        .identity_accounts_host = TIRVA_IDENTITY_ACCOUNTS_HOST,
        .update_host = TIRVA_UPDATE_HOST,
        .updater_pubkey = TIRVA_UPDATER_PUBKEY,
    };
    return deployment;
}

}  // namespace tirva::config
