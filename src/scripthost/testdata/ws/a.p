put(src, 'root')
