// Closing the files of a transfer.
//
// Exports (korrapin.h): KR_CloseFiles.
#pragma once

namespace kr {

// True for the formats read through the worksheet reader's record streams and cell stores, and
// for delimited text, whose record counts an optimisation pass cannot repeat exactly.
bool is_worksheet_format(int format_id);

}  // namespace kr
