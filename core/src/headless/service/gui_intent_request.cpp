/*
 * Binds the desktop intent to its JSON members: the first four must be supplied, the six marked
 * defaulted may be missing, and unknown ones are passed over.
 */
#include "headless/service/gui_intent_request.hpp"

JSON_RECORD_DEF(GuiIntentRequest, json::Unknown::Skip,
    JSON_F(raw_request),
    JSON_F(runtime_id),
    JSON_F(actor_id),
    JSON_F(requested_capabilities),
    JSON_F(executor_binding, json::defaulted),
    JSON_F(runtime_selection, json::defaulted),
    JSON_F(semantic_intent, json::defaulted),
    JSON_F(execution_intelligence, json::defaulted),
    JSON_F(user_pack_selection, json::defaulted),
    JSON_F(input_materials, json::defaulted));
