# SPSS and Stata files that haven writes, and what haven and readstata13 show of them next to
# korrapin's R outputs made from the same files.
#
#   Rscript peers.R sav-make DIR    writes DIR/x.sav
#   Rscript peers.R sav-check DIR   DIR/x.rds (from x.sav) gives what read_sav shows, and its
#                                   user-missing values what read_sav(user_na = TRUE) shows;
#                                   as_factor works; write_sav of it gives DIR/back.sav, and of
#                                   what read_sav(user_na = TRUE) shows DIR/ref.sav
#   Rscript peers.R dta-make DIR    writes DIR/x.dta
#   Rscript peers.R dta-check DIR   DIR/x.rdata (from x.dta, data.frame layout) carries the
#                                   val.labels, var.labels and label.table of read.dta13
#   Rscript peers.R csv-same A B [COLUMN]   the CSV files A and B hold the same cells (COLUMN
#                                   left out)
suppressMessages({library(haven); library(tibble)})

args <- commandArgs(trailingOnly = TRUE)
dir <- args[2]
failures <- 0
check <- function(ok, what) {
  if (!isTRUE(ok)) {
    failures <<- failures + 1
    cat("MISMATCH", what, "\n")
  }
}
label_of <- function(x) { l <- attr(x, "label", exact = TRUE); if (is.null(l)) "" else l }

if (args[1] == "sav-make") {
  df <- tibble(
    n = labelled_spss(c(1, 2, 9, NA), c(low = 1, high = 2, refused = 9), na_values = 9, label = "Numbers"),
    hi = labelled_spss(c(1, 95, -3, 5), na_range = c(90, Inf)),
    lo = labelled_spss(c(-7, 2, 0.25, -99), c(none = 0), na_values = -99, na_range = c(-Inf, -5)),
    d = as.Date(c("2020-01-01", "1899-12-31", NA, "2024-02-29")),
    dt = as.POSIXct(c("2021-06-01 12:34:56", NA, "1960-01-01 00:00:00", "2000-01-01 00:00:01"), tz = "UTC"),
    t = hms::hms(c(3600, 45296, NA, 0)),
    long = c(strrep("x", 300), "b", "", "d"),
    u = labelled(c("caf\u00e9", "Gr\u00f6\u00dfe", "a", "b"), c(Cafe = "caf\u00e9"), label = "Unicode \u00fc"))
  write_sav(df, file.path(dir, "x.sav"))
} else if (args[1] == "sav-check") {
  a <- read_sav(file.path(dir, "x.sav"))
  b <- readRDS(file.path(dir, "x.rds"))
  u <- read_sav(file.path(dir, "x.sav"), user_na = TRUE)
  check(identical(names(a), names(b)), "names")
  # User-missing values stay in the column as haven's labelled_spss keeps them.
  for (v in c("n", "hi", "lo")) {
    check(inherits(b[[v]], "haven_labelled_spss"), paste("class of", v))
    check(identical(attr(u[[v]], "na_values"), attr(b[[v]], "na_values")), paste("na_values of", v))
    check(identical(attr(u[[v]], "na_range"), attr(b[[v]], "na_range")), paste("na_range of", v))
    check(identical(as.numeric(zap_labels(u[[v]], user_na = TRUE)), as.numeric(zap_labels(b[[v]], user_na = TRUE))),
          paste("kept values of", v))
    check(identical(is.na(u[[v]]), is.na(b[[v]])), paste("missing values of", v))
  }
  for (v in names(a)) {
    x <- a[[v]]
    y <- b[[v]]
    check(identical(label_of(x), label_of(y)), paste("label of", v))
    lx <- attr(x, "labels", exact = TRUE)
    ly <- attr(y, "labels", exact = TRUE)
    check(identical(length(lx), length(ly)) && identical(as.character(names(lx)), as.character(names(ly))) &&
          all(as.character(lx) == as.character(ly)), paste("value labels of", v))
    if (is.character(x)) {
      check(identical(as.vector(zap_labels(x)), as.vector(zap_labels(y))), paste("values of", v))
    } else {
      vx <- as.numeric(zap_labels(x))
      vy <- as.numeric(zap_labels(y))
      check(identical(is.na(vx), is.na(vy)) && all(vx == vy, na.rm = TRUE), paste("values of", v))
    }
  }
  check(inherits(b$d, "Date") && inherits(b$dt, "POSIXct") && inherits(b$t, "POSIXct"), "date classes")
  check(is.factor(as_factor(b)$n) && identical(levels(as_factor(b$n)), c("low", "high", "refused")), "as_factor")
  write_sav(b, file.path(dir, "back.sav"))
  write_sav(u, file.path(dir, "ref.sav"))  # haven's own way round, to compare back.sav with
} else if (args[1] == "dta-make") {
  df <- data.frame(
    x = labelled(c(1, 2, NA), c(one = 1, two = 2), label = "The x"),
    y = labelled(c(3L, 4L, 5L), c(three = 3L, five = 5L), label = "The y"),
    z = c(0.5, 1.5, 2.5))
  write_dta(df, file.path(dir, "x.dta"))
} else if (args[1] == "dta-check") {
  r <- readstata13::read.dta13(file.path(dir, "x.dta"))
  e <- new.env()
  ours <- e[[load(file.path(dir, "x.rdata"), envir = e)]]
  check(identical(unname(attr(r, "val.labels")), attr(ours, "val.labels")), "val.labels")
  check(identical(attr(r, "var.labels"), attr(ours, "var.labels")), "var.labels")
  rt <- attr(r, "label.table")
  ot <- attr(ours, "label.table")
  # readstata13 lists the sets in the file's order, korrapin in the variables' order.
  check(identical(sort(names(rt)), sort(names(ot))), "label.table names")
  for (k in names(rt))
    check(identical(names(rt[[k]]), names(ot[[k]])) && all(as.numeric(rt[[k]]) == ot[[k]]), paste("label.table", k))
  check(identical(as.numeric(r$z), ours$z), "values")
} else if (args[1] == "csv-same") {
  a <- read.csv(args[2], colClasses = "character")
  b <- read.csv(args[3], colClasses = "character")
  if (length(args) > 3) { a[[args[4]]] <- NULL; b[[args[4]]] <- NULL }
  check(identical(a, b), "csv")
  if (failures > 0) { print(a); print(b) }
}
quit(status = if (failures == 0) 0 else 1)
