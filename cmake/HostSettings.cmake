# tolvane_check_hosts(<site host> <forum host> <learning host>)
#
# The three hosts are the only settings of a build. Each must be a host name
# (lower-case letters, digits and hyphens in dot-separated labels; no scheme,
# port, path or trailing dot), and the forum and learning hosts must lie under
# the site host so that the site's cookies reach all three. A bad setting fails
# the configuration here instead of making an app that cannot sign in.
function(tolvane_check_hosts site forum learn)
    _tolvane_check_host_name(TOLVANE_SITE_HOST "${site}")
    _tolvane_check_host_name(TOLVANE_FORUM_HOST "${forum}")
    _tolvane_check_host_name(TOLVANE_LEARN_HOST "${learn}")
    _tolvane_check_under_site(TOLVANE_FORUM_HOST "${forum}" "${site}")
    _tolvane_check_under_site(TOLVANE_LEARN_HOST "${learn}" "${site}")
endfunction()

# tolvane_check_sample_hosts(<site host> <forum host> <learning host>)
#
# A sample build trusts the sample site's own certificate for its three hosts
# and sends their requests to a local proxy, so it must never carry the names
# of a real site: each host must end in a name reserved for tests (RFC 2606),
# which can never belong to anyone.
function(tolvane_check_sample_hosts site forum learn)
    _tolvane_check_reserved(TOLVANE_SITE_HOST "${site}")
    _tolvane_check_reserved(TOLVANE_FORUM_HOST "${forum}")
    _tolvane_check_reserved(TOLVANE_LEARN_HOST "${learn}")
endfunction()

function(_tolvane_check_reserved name host)
    if(NOT host MATCHES "\\.(example|test|invalid)$")
        message(FATAL_ERROR "${name} \"${host}\" is not a reserved name, and a sample build "
                            "(TOLVANE_SAMPLE_SITE) trusts the sample site's certificate for it: "
                            "in a sample build every host must end in .example, .test or .invalid.")
    endif()
endfunction()

function(_tolvane_check_under_site name host site)
    string(LENGTH "${host}" host_length)
    string(LENGTH ".${site}" suffix_length)
    if(host_length GREATER suffix_length)
        math(EXPR start "${host_length} - ${suffix_length}")
        string(SUBSTRING "${host}" ${start} -1 suffix)
        if(suffix STREQUAL ".${site}")
            return()
        endif()
    endif()
    message(FATAL_ERROR "${name} \"${host}\" must lie under the site host TOLVANE_SITE_HOST "
                        "\"${site}\" (end with \".${site}\"), so that the site's cookies reach it.")
endfunction()

function(_tolvane_check_host_name name host)
    set(problem "")
    string(LENGTH "${host}" length)
    if(length EQUAL 0)
        set(problem "it is empty")
    elseif(length GREATER 253)
        set(problem "it is longer than 253 characters")
    elseif(host MATCHES "[A-Z]")
        set(problem "write it in lower case")
    elseif(NOT host MATCHES "^[a-z0-9-]+(\\.[a-z0-9-]+)*$")
        set(problem "only letters, digits, hyphens and dots between labels may stand in a host name")
    else()
        string(REPLACE "." ";" labels "${host}")
        foreach(label IN LISTS labels)
            string(LENGTH "${label}" label_length)
            if(label_length GREATER 63)
                set(problem "the label \"${label}\" is longer than 63 characters")
            elseif(label MATCHES "^-" OR label MATCHES "-$")
                set(problem "the label \"${label}\" begins or ends with a hyphen")
            endif()
        endforeach()
    endif()
    if(problem)
        message(FATAL_ERROR "${name} \"${host}\" is not a host name: ${problem}.")
    endif()
endfunction()
