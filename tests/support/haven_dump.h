// The R lines with which the SAS oracle tests print what haven read, as the canonical dump our side
// prints too: one line per variable (name, label, SAS format, kind), then one per row; numbers with
// 15 digits, lettered missing values as NA:<tag>, dates and datetimes in ISO form, times as
// hh:mm:ss.
#pragma once

#include <string>

namespace kr::test {

// How a time past a day prints: as the time of day it ends on, or as hours past 24 (a duration).
enum class HavenHours { kOfTheDay, kPastADay };

// The R function cell(v): the texts of the cells of one column of what haven read.
inline std::string haven_cell_function(HavenHours hours) {
    const char *const hour = hours == HavenHours::kOfTheDay ? "(s %/% 3600) %% 24" : "s %/% 3600";
    return std::string(R"R(cell <- function(v) {
  if (inherits(v, "Date")) return(ifelse(is.na(v), "NA", format(v, "%Y-%m-%d")))
  if (inherits(v, "POSIXct")) return(ifelse(is.na(v), "NA", format(v, "%Y-%m-%d %H:%M:%S", tz = "UTC")))
  if (inherits(v, "hms")) {
    s <- as.numeric(v)
    return(ifelse(is.na(s), "NA", sprintf("%02d:%02d:%02d", )R") +
           hour + R"R(, (s %/% 60) %% 60, round(s %% 60))))
  }
  if (is.character(v)) return(v)
  tag <- na_tag(v)
  ifelse(is.na(v), ifelse(is.na(tag), "NA", paste0("NA:", tag)), sprintf("%.15g", v))
}
)R";
}

// The R lines that append the dump of the data frame x to the character vector out and write out
// to the file args[2]; the script before them reads x and starts out.
inline std::string haven_dump_lines(HavenHours hours) {
    return haven_cell_function(hours) + R"R(for (n in names(x)) {
  v <- x[[n]]
  kind <- if (inherits(v, "Date")) "date" else if (inherits(v, "POSIXct")) "datetime" else
          if (inherits(v, "hms")) "time" else if (is.character(v)) "chr" else "num"
  lab <- attr(v, "label"); fmt <- attr(v, "format.sas")
  out <- c(out, paste("var", n, ifelse(is.null(lab), "", lab), ifelse(is.null(fmt), "", fmt), kind, sep = "\t"))
}
cells <- lapply(x, cell)
if (nrow(x) > 0) for (i in seq_len(nrow(x))) out <- c(out, paste(sapply(cells, `[`, i), collapse = "\t"))
writeLines(out, args[2], useBytes = TRUE)
)R";
}

}  // namespace kr::test
