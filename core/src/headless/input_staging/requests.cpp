/*
 * Maps a stage request to and from JSON; its inputs are SelectedInputBytes records, and both
 * mappings refuse unlisted members.
 */
#include "headless/input_staging/requests.hpp"

namespace headless::input_staging {

JSON_RECORD_DEF(SelectedInputBytes, json::Unknown::Refuse,
    JSON_F(input_id),
    JSON_F(bundle_id),
    JSON_F(display_name),
    JSON_F(media_type),
    JSON_F(bytes));

JSON_RECORD_DEF(LocalInputStageRequest, json::Unknown::Refuse,
    JSON_F(invocation),
    JSON_F(inputs));

}  // namespace headless::input_staging
