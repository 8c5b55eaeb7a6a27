# The file-information record every benchmark back-end answers (sourced).
# write_record ROOT ID: writes it, for ID, where a static back-end serving
# ROOT answers /api/file/ID/info.
write_record() {
  mkdir -p "$1/api/file/$2"
  cat >"$1/api/file/$2/info" <<JSON
{"id":"$2","file_name":"holiday photo.jpg","date_upload":1703318400,"date_last_view":1703404800,"days_valid":30,"file_size":2483921,"views":1234,"mime_type":"image/jpeg","description":"A photo from the beach","mime_image":"/res/img/mime/image.png","thumbnail":"/api/file/$2/thumbnail"}
JSON
}
