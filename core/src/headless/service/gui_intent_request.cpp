#include "headless/service/gui_intent_request.hpp"

JSON_RECORD_DEF(GuiIntentRequest, json::Unknown::Skip,
    JSON_F(raw_request),
    JSON_F(runtime_id),
    JSON_F(actor_id),
    JSON_F(requested_capabilities),
    JSON_F(executor_binding),
    JSON_F(runtime_selection),
    JSON_F(semantic_intent),
    JSON_F(execution_intelligence),
    JSON_F(user_pack_selection),
    JSON_F(input_materials, json::defaulted));
