#pragma once

#include <string>

// How the window turns the engine's bytes into the UTF-16 text the W
// functions take, and back. The engine's own texts are UTF-8; a manifest's
// names may be bytes of the ANSI code page (936 for the users). Bytes that
// are valid UTF-8 are read as UTF-8, others in the ANSI code page.

std::wstring ShownText(const std::string& bytes);

// The bytes for text the user typed over `original`: in the encoding the
// original was shown from, so an edited name stays in the manifest's code page.
std::string BytesForEditedText(const std::wstring& text, const std::string& original);
