// Where users send pictures that made the filter fail, unless the viewer's
// settings name another address.
#ifndef DOCUMENT_SUPPORT_H
#define DOCUMENT_SUPPORT_H

inline constexpr const char* kDefaultSupportAddress = "support@kestrova.example";

#endif  // DOCUMENT_SUPPORT_H
