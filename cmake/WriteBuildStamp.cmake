string(TIMESTAMP _now "%Y-%m-%dT%H:%M:%SZ" UTC)
file(WRITE "${OUT}" "${_now}\n")
