#pragma once
// A reader of multipart/form-data request bodies (file uploads and their form fields).
#include <string>
#include <string_view>
#include <vector>

#include "api/router.h"

namespace kelvora::server::api {

// Whether a content type is multipart/form-data (any letter case, parameters ignored).
bool IsMultipartFormData(std::string_view contentType);

// Splits a multipart/form-data body, framed by the boundary of its content type, into its parts in
// order: the field name and file name of each part's Content-Disposition, its Content-Type and its
// bytes exactly as sent. False, with the reason in `error`, when the content type has no usable
// boundary or the body is not well-formed (no opening or closing boundary, a part without headers
// end or without a name).
bool ParseMultipartFormData(std::string_view contentType, std::string_view body,
                            std::vector<UploadedFile>& parts, std::string& error);

}  // namespace kelvora::server::api
