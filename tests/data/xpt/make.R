# Makes the transport files of this folder with R haven (run: Rscript make.R); readstat_v8.xpt is
# then made by `readstat haven_v8.xpt readstat_v8.xpt`, and two_members_v5.xpt joins the two
# version-5 files (the second without its library header records).
library(haven)
df <- data.frame(id = c(1, 2.5, NA), name = c("alpha", "", "gamma"), stringsAsFactors = FALSE)
df$d <- as.Date(c("2020-01-02", NA, "1959-12-31"))
df$dt <- as.POSIXct(c("2020-01-02 03:04:05", "1960-01-01 00:00:00", NA), tz = "UTC")
df$t <- hms::hms(c(3661, 0, 86399))
df$m <- c(1e10, 3, -0.001)
attr(df$id, "label") <- "An identifier"
attr(df$name, "label") <- paste(rep("long label", 6), collapse = " ")
write_xpt(df, "haven_v5.xpt", version = 5, name = "FIRST")
write_xpt(df, "haven_v8.xpt", version = 8, name = "second_member_long")
other <- data.frame(k = c("x", "yy"), v = c(10, 20), stringsAsFactors = FALSE)
write_xpt(other, "other_v5.xpt", version = 5, name = "OTHER")
# A version-8 file whose user format name (the one of ../sas7bcat/readstat.sas7bcat) is longer
# than 8 characters and has a width: its label record holds "LONG_FORMAT_NAME_FOR_SCORES5.".
scores <- data.frame(score = c(0, 10, 5))
attr(scores$score, "format.sas") <- "LONG_FORMAT_NAME_FOR_SCORES5."
write_xpt(scores, "long_user_format_width.xpt", version = 8)
