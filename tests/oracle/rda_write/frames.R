# The data frames korrapin's R outputs must give, built here from the same values, and the
# checks that load() and readRDS() of each output give exactly them.
#
#   Rscript frames.R make DIR     writes DIR/src.rds, the source the outputs are made from
#   Rscript frames.R check DIR    compares every output listed in DIR/outputs.txt with its frame
#   Rscript frames.R same DIR F   the output F (made with r-string-missing NA) is the source
#                                 itself, its POSIXct column holding the same instants
#
# outputs.txt has one line per output: file, form (ascii, xdr), layout (tibble, frame), vlabs
# (Y, N), strings (blank, NA, oldNA), hours east of r-tzone. Every mismatch is printed; the exit
# status is 1 when there is one.
suppressMessages({library(haven); library(tibble)})

source_frame <- function() {
  tibble(
    i = labelled(c(1L, NA, 3L), c(one = 1L, two = 2L), label = "Integer"),
    x = labelled(c(1.5, NA, -2.25e-300), c(mid = 1.5), label = "Gr\u00f6\u00dfe"),
    s = labelled(c("abc", NA, "caf\u00e9 \\\"\n"), c(letters = "abc"), label = "Text"),
    d = as.Date(c("2020-02-29", NA, "1969-12-31")),
    dt = as.POSIXct(c("2021-06-01 12:34:56", NA, "1960-01-01 00:00:00"), tz = "UTC"))
}

# The frame one output must hold.
expected <- function(form, layout, vlabs, strings, hours) {
  src <- source_frame()
  s <- as.vector(zap_labels(src$s))
  missing_text <- switch(strings, blank = "", "NA" = NA_character_, oldNA = "NA")
  s[is.na(s)] <- missing_text
  clock <- format(src$dt, "%Y-%m-%d %H:%M:%S", tz = "UTC")
  if (layout == "tibble") {
    zone <- if (hours == 0) "Etc/GMT" else sprintf("Etc/GMT%+d", -hours)
    return(tibble(
      i = labelled(as.vector(zap_labels(src$i)), c(one = 1L, two = 2L), label = "Integer"),
      x = labelled(as.vector(zap_labels(src$x)), c(mid = 1.5), label = "Gr\u00f6\u00dfe"),
      s = labelled(s, c(letters = "abc"), label = "Text"),
      d = src$d,
      dt = as.POSIXct(clock, tz = zone)))
  }
  df <- data.frame(i = as.vector(zap_labels(src$i)), x = as.vector(zap_labels(src$x)), s = s,
                   d = src$d, dt = as.POSIXct(clock, tz = "GMT"), stringsAsFactors = FALSE)
  attr(df, "row.names") <- c(NA_integer_, -3L)
  tables <- list(c(one = 1, two = 2), c(mid = 1.5), c(letters = "abc"))
  if (vlabs == "Y") {
    attr(df, "val.labels") <- c("i", "x", "s", "", "")
    attr(df, "label.table") <- setNames(tables, c("i", "x", "s"))
  } else {
    attr(df, "val.labels") <- c("vl_i", "vl_x", "vl_s", "", "")
    attr(df, "label.table") <- c(tables, list(NULL, NULL))
  }
  attr(df, "var.labels") <- c("Integer", "Gr\u00f6\u00dfe", "Text", "", "")
  df
}

# The frame of an output: the only data frame of a workspace, or the object itself.
frame_of <- function(file) {
  if (grepl("\\.rds$", file)) return(readRDS(file))
  e <- new.env()
  objects <- load(file, envir = e)
  frames <- Filter(function(n) is.data.frame(e[[n]]), objects)
  stopifnot(length(frames) == 1)
  e[[frames]]
}

args <- commandArgs(trailingOnly = TRUE)
dir <- args[2]
if (args[1] == "make") {
  saveRDS(source_frame(), file.path(dir, "src.rds"))
  quit(status = 0)
}
if (args[1] == "same") {
  src <- source_frame()
  got <- frame_of(file.path(dir, args[3]))
  same <- identical(got[names(got) != "dt"], src[names(src) != "dt"]) &&
    identical(as.numeric(got$dt), as.numeric(src$dt)) && inherits(got$dt, "POSIXct")
  if (!same) { str(got); str(src) }
  quit(status = if (same) 0 else 1)
}
failures <- 0
for (line in readLines(file.path(dir, "outputs.txt"))) {
  f <- strsplit(line, " ")[[1]]
  got <- frame_of(file.path(dir, f[1]))
  want <- expected(f[2], f[3], f[4], f[5], as.integer(f[6]))
  if (!identical(got, want)) {
    failures <- failures + 1
    cat("MISMATCH", line, "\n")
    print(all.equal(got, want))
    str(got)
    str(want)
    str(attributes(got))
  }
  # haven handles the labelled columns as its own.
  if (f[3] == "tibble") invisible(as_factor(got))
}
quit(status = if (failures == 0) 0 else 1)
