# Compiles an engine's numbered migration files (NNN_name.sql, reviewable as text in this
# folder) into a function `<engine>_migrations()` that returns them in order (history_migrations.hpp).
# Configure runs again when a file changes.
function(velmora_embed_migrations engine out_var)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/velmora/migrations/${engine})
  file(GLOB files ${dir}/[0-9][0-9][0-9]_*.sql)
  list(SORT files)
  set(entries "")
  foreach(file ${files})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    get_filename_component(name ${file} NAME)
    string(SUBSTRING ${name} 0 3 number)
    math(EXPR version "${number}")
    file(READ ${file} sql)
    string(APPEND entries "    {${version}, \"${name}\", R\"velmora_sql(${sql})velmora_sql\"},\n")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dir})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/history_migrations_${engine}.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT
"// Generated from web/velmora/migrations/${engine}/ by embed.cmake; edit the .sql files.
#include \"web/velmora/history_migrations.hpp\"

namespace velmora::web::history {

std::span<const Migration> ${engine}_migrations() {
  static const Migration migrations[] = {
${entries}  };
  return migrations;
}

}  // namespace velmora::web::history
" @ONLY)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
